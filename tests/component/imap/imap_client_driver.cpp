// Runs the IMAP client against a server for the integration test: connects, logs in, then runs the
// commands named on the command line in order. The password comes from VELLUMIR_IMAP_PASSWORD, so
// that it is on no command line.
//
// usage: imap_client_driver HOST PORT imaps|starttls|none CAFILE|- USER COMMAND...
//   list                  one line per mailbox: flags, delimiter and name, tab-separated
//   namespace             the personal namespaces: prefix and delimiter
//   create NAME, subscribe NAME
//   append MANIFEST MAXMESSAGES MAXBYTES
//                         MANIFEST has a line per message: mailbox, seconds or '-', flags (space-
//                         separated), file path, tab-separated; prints per message its index,
//                         status, code and text
// Exit status: 0 when everything succeeded, 1 with the error's text on stderr.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "component/imap/imap_connection.h"

namespace imap = vellumir::component::imap;

namespace {

imap::TlsMode ModeOf(const std::string& mode)
{
    if (mode == "imaps") {
        return imap::TlsMode::Implicit;
    }
    if (mode == "starttls") {
        return imap::TlsMode::StartTls;
    }
    if (mode == "none") {
        return imap::TlsMode::None;
    }
    throw std::invalid_argument("unknown TLS mode " + mode);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void AppendManifest(imap::ImapConnection& connection, const std::string& manifest, const imap::AppendLimits& limits)
{
    std::ifstream in(manifest);
    std::vector<std::string> contents;
    std::vector<imap::AppendMessage> messages;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            row.push_back(field);
        }
        row.resize(4);
        rows.push_back(row);
    }
    contents.reserve(rows.size());
    for (const std::vector<std::string>& row : rows) {
        contents.push_back(ReadFile(row[3]));
        imap::AppendMessage message;
        message.mailbox = row[0];
        message.bytes = contents.back();
        if (row[1] != "-") {
            message.internalDate = std::stoll(row[1]);
        }
        message.flags = Split(row[2], ' ');
        messages.push_back(std::move(message));
    }
    const std::vector<imap::AppendResult> results = connection.Append(messages, limits);
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::cout << i << '\t' << results[i].status << '\t' << results[i].code << '\t' << results[i].text << '\n';
    }
}

void RunCommands(imap::ImapConnection& connection, int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "list") {
            for (const imap::MailboxEntry& entry : connection.ListMailboxes()) {
                std::string flags;
                for (const std::string& flag : entry.flags) {
                    flags += (flags.empty() ? "" : " ") + flag;
                }
                std::cout << flags << '\t' << (entry.delimiter ? std::string(1, *entry.delimiter) : "NIL") << '\t'
                          << entry.name << '\n';
            }
        } else if (command == "namespace") {
            for (const imap::Namespace& space : connection.ListNamespaces().personal) {
                std::cout << space.prefix << '\t' << (space.delimiter ? std::string(1, *space.delimiter) : "NIL")
                          << '\n';
            }
        } else if (command == "create" && i + 1 < argc) {
            if (!connection.CreateMailbox(argv[++i]).created) {
                std::cout << "there already\n";
            }
        } else if (command == "append" && i + 3 < argc) {
            const std::string manifest = argv[++i];
            imap::AppendLimits limits;
            limits.maxMessagesInFlight = std::stoul(argv[++i]);
            limits.maxBytesInFlight = std::stoul(argv[++i]);
            AppendManifest(connection, manifest, limits);
        } else {
            throw std::invalid_argument("unknown command or missing argument: " + command);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::cerr << "usage: imap_client_driver HOST PORT imaps|starttls|none CAFILE|- USER COMMAND...\n";
        return 2;
    }
    try {
        imap::ServerSettings settings;
        settings.host = argv[1];
        settings.port = static_cast<std::uint16_t>(std::stoul(argv[2]));
        settings.tls = ModeOf(argv[3]);
        settings.extraCaFile = std::string(argv[4]) == "-" ? "" : argv[4];
        settings.timeout = std::chrono::seconds(20);
        const char* password = std::getenv("VELLUMIR_IMAP_PASSWORD");
        imap::ImapConnection connection(settings);
        connection.Login(argv[5], password != nullptr ? password : "");
        std::cout << "logged in, " << (connection.Encrypted() ? "encrypted" : "plaintext") << ", capabilities:";
        for (const std::string& capability : connection.Capabilities()) {
            std::cout << ' ' << capability;
        }
        std::cout << '\n';
        RunCommands(connection, argc, argv, 6);
        connection.Logout();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
        return 1;
    }
}
