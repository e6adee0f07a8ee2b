// Holders whose event handlers record each call, and can be told to throw from one, so that
// tests see which handler Invoke reached and with which arguments.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/holders.h"

namespace store_test {

using Thrower = std::function<void()>;

class RecordingFolderWrapper : public OEFolderWrapper {
public:
    using OEFolderWrapper::OEFolderWrapper;

    void OnNewMessage(long messageId) override { Record("OnNewMessage(" + std::to_string(messageId) + ")"); }
    void OnMessageDeleted(long messageId) override { Record("OnMessageDeleted(" + std::to_string(messageId) + ")"); }
    void OnDeletion() override { Record("OnDeletion()"); }
    void OnMessageUnreadChange(long messageId, long unread) override
    {
        Record("OnMessageUnreadChange(" + std::to_string(messageId) + "," + std::to_string(unread) + ")");
    }

    std::vector<std::string> calls;
    Thrower thrower;

private:
    void Record(std::string call)
    {
        calls.push_back(std::move(call));
        if (thrower) {
            thrower();
        }
    }
};

class RecordingFolderManagerWrapper : public OEFolderManagerWrapper {
public:
    using OEFolderManagerWrapper::OEFolderManagerWrapper;

    void OnFolderCreated(long id) override { Record("OnFolderCreated(" + std::to_string(id) + ")"); }
    void OnFolderDeleted(long id) override { Record("OnFolderDeleted(" + std::to_string(id) + ")"); }
    void OnFolderRenamed(long id) override { Record("OnFolderRenamed(" + std::to_string(id) + ")"); }
    void OnFolderMoved(long id) override { Record("OnFolderMoved(" + std::to_string(id) + ")"); }
    void OnFolderUnreadChanged(long id) override { Record("OnFolderUnreadChanged(" + std::to_string(id) + ")"); }
    void OnNewMessage(long folderId, long messageId) override
    {
        Record("OnNewMessage(" + std::to_string(folderId) + "," + std::to_string(messageId) + ")");
    }

    std::vector<std::string> calls;
    Thrower thrower;

private:
    void Record(std::string call)
    {
        calls.push_back(std::move(call));
        if (thrower) {
            thrower();
        }
    }
};

}  // namespace store_test
