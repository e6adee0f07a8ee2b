// Type libraries: the in-process registry, loading through the class registry on disk, and the
// holders' type information once the store's library is registered. A program of its own, because
// the holders keep their type information for the life of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/class_registry.h"
#include "platform/com_ptr.h"
#include "platform/typelib.h"
#include "store/oe_interfaces.h"
#include "tests/store/recording_sinks.h"
#include "tests/store/typelib_test_ids.h"

namespace store_test {
namespace {

constexpr GUID kOtherLibid{0x0badc0de, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a}};

TypeLibDescription TarnwickDescription()
{
    return {LIBID_Tarnwick,
            TarnwickMajorVersion,
            TarnwickMinorVersion,
            0,
            u"Tarnwick",
            {{IID_IOEFolderEvents,
              u"IOEFolderEvents",
              {{u"OnNewMessage", 1}, {u"OnMessageDeleted", 2}, {u"OnDeletion", 3}, {u"OnMessageUnreadChange", 4}}},
             {IID_IOEFolderManagerEvents,
              u"IOEFolderManagerEvents",
              {{u"OnFolderCreated", 1},
               {u"OnFolderDeleted", 2},
               {u"OnFolderRenamed", 3},
               {u"OnFolderMoved", 4},
               {u"OnFolderUnreadChanged", 5},
               {u"OnNewMessage", 6}}}}};
}

struct NameCase {
    const char16_t* name;
    DISPID expected;
};

// Maps one name through GetIDsOfNames; DISPID_UNKNOWN stands for DISP_E_UNKNOWNNAME.
template <class Mapper>
void ExpectNames(Mapper map, std::initializer_list<NameCase> cases)
{
    for (const NameCase& c : cases) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 12345;
        const HRESULT hr = map(names, 1, &id);
        EXPECT_EQ(hr, c.expected == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK) << std::u16string(c.name).size();
        EXPECT_EQ(id, c.expected);
    }
}

TEST(InProcessTypeLibrary, IsFoundByIdentifierVersionAndLocaleExactly)
{
    ASSERT_EQ(RegisterTypeLibInProcess({kOtherLibid, 3, 1, 0x409, u"Other", {}}), S_OK);
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(kOtherLibid, 3, 1, 0x409, library.Receive()), S_OK);
    EXPECT_TRUE(library);
    for (auto [major, minor, locale] : {std::tuple{3, 0, 0x409}, {3, 2, 0x409}, {2, 1, 0x409}, {3, 1, 0}}) {
        ComPtr<ITypeLib> other;
        EXPECT_EQ(LoadRegTypeLib(kOtherLibid, static_cast<WORD>(major), static_cast<WORD>(minor),
                                 static_cast<LCID>(locale), other.Receive()),
                  TYPE_E_LIBNOTREGISTERED);
        EXPECT_FALSE(other);
    }
    EXPECT_EQ(RevokeTypeLibInProcess(kOtherLibid, 3, 1, 0x409), S_OK);
    EXPECT_EQ(RevokeTypeLibInProcess(kOtherLibid, 3, 1, 0x409), E_INVALIDARG);
}

TEST(InProcessTypeLibrary, TypeInfoMapsMemberNamesIgnoringAsciiCase)
{
    ASSERT_EQ(RegisterTypeLibInProcess(TarnwickDescription()), S_OK);
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_Tarnwick, 2, 5, 0, library.Receive()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IOEFolderManagerEvents, info.Receive()), S_OK);
    ExpectNames([&](LPOLESTR* names, UINT count, DISPID* ids) { return info->GetIDsOfNames(names, count, ids); },
                {{u"OnFolderMoved", 4},
                 {u"onfoldermoved", 4},
                 {u"ONNEWMESSAGE", 6},
                 {u"OnDeletion", DISPID_UNKNOWN},
                 {u"", DISPID_UNKNOWN}});

    LPOLESTR withParameter[] = {const_cast<LPOLESTR>(u"OnNewMessage"), const_cast<LPOLESTR>(u"folderId")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(info->GetIDsOfNames(withParameter, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 6);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    ComPtr<ITypeInfo> missing;
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_IOEFolder, missing.Receive()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(missing);
}

TEST(InProcessTypeLibrary, ObjectsHandedOutOutliveTheRegistration)
{
    ASSERT_EQ(RegisterTypeLibInProcess({kOtherLibid, 1, 0, 0, u"Other", {{kModuleEventsIid, u"I", {{u"Go", 3}}}}}),
              S_OK);
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(kOtherLibid, 1, 0, 0, library.Receive()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(kModuleEventsIid, info.Receive()), S_OK);
    ASSERT_EQ(RevokeTypeLibInProcess(kOtherLibid, 1, 0, 0), S_OK);
    library.Reset();
    ExpectNames([&](LPOLESTR* names, UINT count, DISPID* ids) { return info->GetIDsOfNames(names, count, ids); },
                {{u"Go", 3}});
}

// ---- the class registry on disk ---------------------------------------------------------------

class RegistryOnDisk : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vellumir-typelib-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        setenv("VELLUMIR_COM_REGISTRY", m_folder.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("VELLUMIR_COM_REGISTRY", "", 1);
        std::filesystem::remove_all(m_folder);
    }

    void Register(const std::string& version, const std::string& libraryPath)
    {
        const std::filesystem::path entry = m_folder / "typelib" / GuidToRegistryString(kModuleLibid) / version / "0";
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << libraryPath << "\n";
    }

    std::filesystem::path m_folder;
};

TEST_F(RegistryOnDisk, LoadsTheNamedLibraryWhichRegistersItself)
{
    Register("1.0", TEST_TYPELIB_MODULE_PATH);
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(kModuleLibid, 1, 0, 0, library.Receive()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(kModuleEventsIid, info.Receive()), S_OK);
    ExpectNames([&](LPOLESTR* names, UINT count, DISPID* ids) { return info->GetIDsOfNames(names, count, ids); },
                {{u"OnPong", 8}, {u"OnPing", 7}});
}

TEST_F(RegistryOnDisk, FailuresSayWhatWasMissing)
{
    struct Case {
        const char* name;
        const char* registeredVersion;  // null: no entry at all
        std::string libraryPath;
        WORD minor;
        HRESULT expected;
    };
    // Versions that the library does not register, since it may be loaded by an earlier test.
    const Case cases[] = {
        {"no entry", nullptr, "", 2, TYPE_E_LIBNOTREGISTERED},
        {"library missing", "1.3", m_folder / "missing.so", 3, TYPE_E_CANTLOADLIBRARY},
        {"library holds another version", "1.a", TEST_TYPELIB_MODULE_PATH, 10, TYPE_E_LIBNOTREGISTERED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "typelib");
        if (c.registeredVersion != nullptr) {
            Register(c.registeredVersion, c.libraryPath);
        }
        ComPtr<ITypeLib> library;
        EXPECT_EQ(LoadRegTypeLib(kModuleLibid, 1, c.minor, 0, library.Receive()), c.expected);
        EXPECT_FALSE(library);
    }
}

// ---- the holders' type information ----------------------------------------------------------

template <class Holder>
class HolderTypeInfo : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RegisterTypeLibInProcess(TarnwickDescription()), S_OK); }
};

using HolderTypes = testing::Types<OEFolderWrapper, OEFolderManagerWrapper>;
TYPED_TEST_SUITE(HolderTypeInfo, HolderTypes);

TYPED_TEST(HolderTypeInfo, IsLoadedOnceAndKeptForTheProcess)
{
    TypeParam holder;
    ComPtr<ITypeInfo> first;
    ASSERT_EQ(holder.GetTypeInfo(0, 0, first.Receive()), S_OK);
    ASSERT_TRUE(first);
    ASSERT_EQ(RevokeTypeLibInProcess(LIBID_Tarnwick, 2, 5, 0), S_OK);
    TypeParam other;
    ComPtr<ITypeInfo> second;
    EXPECT_EQ(other.GetTypeInfo(7, 0x409, second.Receive()), S_OK) << "index and locale are ignored";
    EXPECT_EQ(second.Get(), first.Get());
}

TEST(HolderTypeInfoNames, MapEachSinksEventNames)
{
    ASSERT_EQ(RegisterTypeLibInProcess(TarnwickDescription()), S_OK);
    OEFolderWrapper folder;
    OEFolderManagerWrapper manager;
    ExpectNames(
        [&](LPOLESTR* names, UINT count, DISPID* ids) {
            return folder.GetIDsOfNames(IID_IUnknown, names, count, 0, ids);
        },
        {{u"OnNewMessage", 1}, {u"OnMessageUnreadChange", 4}, {u"OnDeletion", 3}, {u"OnFolderMoved", DISPID_UNKNOWN}});
    ExpectNames([&](LPOLESTR* names, UINT count,
                    DISPID* ids) { return manager.GetIDsOfNames(GUID_NULL, names, count, 0x409, ids); },
                {{u"OnNewMessage", 6},
                 {u"OnFolderCreated", 1},
                 {u"OnFolderUnreadChanged", 5},
                 {u"OnDeletion", DISPID_UNKNOWN}});
}

}  // namespace
}  // namespace store_test
