// The password of a store on a mail server whose settings name no password file: asked for on the
// terminal before the run, and handed to the store component through IStorePassword.
//
// The import run makes its folder manager itself, and the store logs in at the manager's first
// call; so the password goes to a class object of this program that stands in for the
// component's for the run: it creates each folder manager through the component's own and hands
// it the password before anyone calls it. The password stays in this program's memory, and its
// bytes are overwritten, when the object goes. The stand-in also hands each folder manager the
// descriptor that becomes readable when the run is to stop, so that a store waiting on its password
// command ends it then (IStoreStop), also where no password is asked for.
#pragma once

#include <string>

#include "platform/com_ptr.h"
#include "platform/unknwn.h"
#include "platform/windef.h"

class PasswordHandover {
public:
    struct Outcome {
        enum class Kind {
            // The run may go on: with the password handed over, or without one when the store
            // needs none or there is no terminal to ask on (the store then says what to set).
            Ready,
            Stopped,  // a termination signal came during the prompt
            Failed,   // the store refused the password typed
        };
        Kind kind = Kind::Ready;
        int signal = 0;       // Stopped
        std::string failure;  // Failed: the store's text, in UTF-8
    };

    // stopDescriptor: readable once the run is to stop (TerminationSignals::WakeDescriptor()); -1 for none.
    explicit PasswordHandover(int stopDescriptor = -1) : m_stopDescriptor(stopDescriptor) {}
    // Withdraws the stand-in: folder managers made later get no password.
    ~PasswordHandover();
    PasswordHandover(const PasswordHandover&) = delete;
    PasswordHandover& operator=(const PasswordHandover&) = delete;

    // Asks a folder manager whether its store needs a password, and if so asks the user on
    // terminalPath ("Password for USER@HOST: "); puts the stand-in in place when it has a password
    // or a stop descriptor to hand over.
    Outcome Prepare(const char* terminalPath = "/dev/tty");

private:
    int m_stopDescriptor;
    DWORD m_cookie = 0;  // of the stand-in's registration; 0 for none
};
