// Handing a store on a mail server its password, for a program that asks its user for it (on a
// terminal, in a dialog) before the run, when the settings name neither a password file nor a
// password command.
//
// The import run makes its folder manager itself, and the store logs in at the manager's first
// call; so the password goes to a class object of this program that stands in for the
// component's for the run: it creates each folder manager through the component's own and hands
// it the password before anyone calls it. The stand-in keeps its own copy of the password, whose
// bytes are overwritten when it goes. It also hands each folder manager the descriptor that
// becomes readable when the run is to stop, so that a store waiting on its password command ends
// it then (IStoreStop), also where no password is asked for; and, from a program with no terminal
// to show it, the descriptor that the command writes its standard error to (IStoreCommandErrors).
#pragma once

#include <string>
#include <string_view>

#include "platform/com_ptr.h"
#include "platform/unknwn.h"
#include "platform/windef.h"

class StorePasswordHandover {
public:
    // stopDescriptor: readable once the run is to stop; -1 for none. commandErrorDescriptor: open
    // for writing, the password command's standard error; -1 for this program's own. Both stay open
    // while the run's folder managers live. Finds the component's class object; without one (not
    // registered) nothing is handed over and the run reports it missing.
    explicit StorePasswordHandover(int stopDescriptor = -1, int commandErrorDescriptor = -1);
    // Withdraws the stand-in: folder managers made later get no password.
    ~StorePasswordHandover();
    StorePasswordHandover(const StorePasswordHandover&) = delete;
    StorePasswordHandover& operator=(const StorePasswordHandover&) = delete;

    // The account whose password the store needs ("user@host" or "user@host:port"), or empty when
    // it needs none that this program could hand over; a failure to tell is the run's to report
    // when the store opens.
    std::u16string AccountNeedingPassword() const;

    // Keeps a copy of password (UTF-8, as the server is to receive it) for the folder managers to
    // come, and gives the store's refusal of it (an empty one, one too long), or empty when taken.
    // The caller overwrites its own buffer.
    std::u16string TakePassword(std::string_view password);

    // Puts the stand-in in place when it has a password or a descriptor to hand over. Throws
    // ComError when it cannot be registered.
    void PutInPlace();

private:
    class StandIn;

    ComPtr<IClassFactory> m_component;
    ComPtr<StandIn> m_standIn;
    DWORD m_cookie = 0;  // of the stand-in's registration; 0 for none
};
