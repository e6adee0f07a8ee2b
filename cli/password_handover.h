// The password of a store on a mail server whose settings name no password file: asked for on the
// terminal before the run, and handed to the store component as StorePasswordHandover does. The
// stand-in it puts in place also hands each folder manager the descriptor that becomes readable
// when the run is to stop (IStoreStop), also where no password is asked for.
#pragma once

#include <memory>
#include <string>

class StorePasswordHandover;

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
    explicit PasswordHandover(int stopDescriptor = -1);
    // Withdraws the stand-in: folder managers made later get no password.
    ~PasswordHandover();
    PasswordHandover(const PasswordHandover&) = delete;
    PasswordHandover& operator=(const PasswordHandover&) = delete;

    // Asks a folder manager whether its store needs a password, and if so asks the user on
    // terminalPath ("Password for USER@HOST: "); puts the stand-in in place when it has a password
    // or a stop descriptor to hand over.
    Outcome Prepare(const char* terminalPath = "/dev/tty");

private:
    std::unique_ptr<StorePasswordHandover> m_store;
};
