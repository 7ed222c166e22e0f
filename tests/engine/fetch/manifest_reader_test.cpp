/*
 * Tests FileInfo::Parse on manifests built by small text helpers, which wrap any sections in the
 * XML declaration and a fileinfo root and give each file record a path and a hash. The tests pin
 * down which element fills which field and how duplicate paths, noise between records,
 * non-hexadecimal hashes, and boolean and size texts are read. They also check that a parse clears
 * whatever the model held before.
 */
#include "FileInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using kovex::FileInfo;

// Both are hexadecimal, so records using them pass the hash check, and their distinct values show
// which of two same-path records won.
const char kDigestA[] = "0123456789abcdef";
const char kDigestB[] = "fedcba9876543210";

std::string Manifest(const std::string& sections)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fileinfo>\n" + sections + "</fileinfo>\n";
}

// `extra` is inserted after the hash, inside the file element, to add optional fields.
std::string FileRecord(const std::string& path, const std::string& hash, const std::string& extra = "")
{
    return "<file><path>" + path + "</path><hash>" + hash + "</hash>" + extra + "</file>\n";
}

// Checks for a zero result but still returns the model, so the caller can go on asserting.
FileInfo Parsed(const std::string& text)
{
    FileInfo info;
    EXPECT_EQ(info.Parse(text), 0) << text;
    return info;
}

// Fills fields with values no test manifest contains, so a test can see whether Parse clears them.
FileInfo PrefilledModel()
{
    FileInfo info;
    info.basic = {L"old program", L"old platform", L"9.9", L"old date"};
    info.filelist[L"old"].path = L"old";
    return info;
}

TEST(FileInfoParse, ReadsEverySectionAndField)
{
    const std::string text = Manifest(
        "<basic><program>KOVEX3.0_ARM64</program><platform>win</platform><version>3.1.7</version>"
        "<date>2026-12-01</date></basic>\n"
        "<filelist>\n"
        "<file><path>%YCOMMON%\\YService.exe</path><hash>0123abcd</hash><size>4096</size><type>Service</type>"
        "<pre_cmd>stop it</pre_cmd><post_cmd>start it</post_cmd><restart>1</restart><codesign>true</codesign>"
        "<check_exist_only>0</check_exist_only></file>\n"
        "</filelist>\n"
        "<registry_list><registry><key>HKLM\\SOFTWARE\\TOLKA Rarar\\KOVEX\\path</key>"
        "<value_type>REG_SZ</value_type><value>C:\\KOVEX</value></registry></registry_list>\n"
        "<pre_setup_command><command><command_string>a.exe "
        "/x</command_string><condition>FileUpdate</condition>"
        "<condition_value>a.dll</condition_value><on_initial_only>True</on_initial_only></command>"
        "</pre_setup_command>\n"
        "<post_setup_command><command><command_string>b.exe</command_string></command></"
        "post_setup_command>\n");
    const FileInfo info = Parsed(text);

    EXPECT_EQ(info.basic.program, L"KOVEX3.0_ARM64");
    EXPECT_EQ(info.basic.platform, L"win");
    EXPECT_EQ(info.basic.version, L"3.1.7");
    EXPECT_EQ(info.basic.date, L"2026-12-01");

    // filelist is keyed by path, and `at` throws on a missing key, so a missing key fails the test
    // instead of reading a default entry.
    ASSERT_EQ(info.filelist.size(), 1u);
    const kovex::_FileInfoFile& file = info.filelist.at(L"%YCOMMON%\\YService.exe");
    EXPECT_EQ(file.path, L"%YCOMMON%\\YService.exe");
    EXPECT_EQ(file.hash, L"0123abcd");
    EXPECT_EQ(file.size, 4096);
    EXPECT_EQ(file.type, L"Service");
    EXPECT_EQ(file.pre_cmd, L"stop it");
    EXPECT_EQ(file.post_cmd, L"start it");
    EXPECT_TRUE(file.restart);
    EXPECT_TRUE(file.codesign);
    EXPECT_FALSE(file.check_exist_only);

    ASSERT_EQ(info.registry_list.size(), 1u);
    EXPECT_EQ(info.registry_list[0].key, L"HKLM\\SOFTWARE\\TOLKA Rarar\\KOVEX\\path");
    EXPECT_EQ(info.registry_list[0].value_type, L"REG_SZ");
    EXPECT_EQ(info.registry_list[0].value, L"C:\\KOVEX");

    ASSERT_EQ(info.pre_setup_command.size(), 1u);
    EXPECT_EQ(info.pre_setup_command[0].command_string, L"a.exe /x");
    EXPECT_EQ(info.pre_setup_command[0].condition, L"FileUpdate");
    EXPECT_EQ(info.pre_setup_command[0].condition_value, L"a.dll");
    // The word "True" sets on_initial_only just as it sets the file flags.
    EXPECT_TRUE(info.pre_setup_command[0].on_initial_only);
    ASSERT_EQ(info.post_setup_command.size(), 1u);
    EXPECT_EQ(info.post_setup_command[0].command_string, L"b.exe");
    // A command without a condition element keeps an empty condition and a false on_initial_only.
    EXPECT_EQ(info.post_setup_command[0].condition, L"");
    EXPECT_FALSE(info.post_setup_command[0].on_initial_only);
}

TEST(FileInfoParse, DocumentsThatFillNothing)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool failsToParse;
    };
    // Empty text and broken XML fail to parse. A well-formed document with another root returns 0
    // but fills nothing. In all three cases the prefilled values are gone afterwards, so Parse
    // resets the model before it reads.
    const Case cases[] = {
        {"empty text", "", true},
        {"not well formed", "<fileinfo><basic><program>x</basic></fileinfo>", true},
        {"other root", "<manifest><basic><program>x</program></basic></manifest>", false},
    };
    for (const Case& c : cases)
    {
        FileInfo info = PrefilledModel();
        const int result = info.Parse(c.text);
        EXPECT_EQ(result != 0, c.failsToParse) << c.name << ": " << result;
        EXPECT_EQ(info.basic.program, L"") << c.name;
        EXPECT_EQ(info.basic.version, L"") << c.name;
        EXPECT_EQ(info.basic.date, L"") << c.name;
        EXPECT_TRUE(info.filelist.empty()) << c.name;
    }
    FileInfo empty;
    // A fresh model gets the code 13 for empty text, the same failure path as the prefilled one.
    EXPECT_EQ(empty.Parse(""), 13);
}

TEST(FileInfoParse, LaterFileWithTheSamePathWinsAndPathsAreCaseSensitive)
{
    // a.dll, then A.dll, then a.dll again: the third record replaces the first, and A.dll stays a
    // separate key, which leaves two entries.
    const FileInfo info = Parsed(Manifest(
        "<filelist>" + FileRecord("a.dll", kDigestA, "<size>1</size><restart>1</restart>") +
        FileRecord("A.dll", kDigestA) + FileRecord("a.dll", kDigestB, "<size>2</size>") + "</filelist>"));
    ASSERT_EQ(info.filelist.size(), 2u);
    const kovex::_FileInfoFile& later = info.filelist.at(L"a.dll");
    EXPECT_EQ(later.hash, L"fedcba9876543210");
    EXPECT_EQ(later.size, 2);
    // restart was 1 in the first record and is absent from the third, so false shows the records
    // are not merged field by field.
    EXPECT_FALSE(later.restart) << "every field of the later record replaces the earlier one";
    EXPECT_EQ(info.filelist.count(L"A.dll"), 1u);
    // The path is listed once, for the single record that was replaced.
    EXPECT_EQ(info.duplicate_files, std::vector<std::wstring>{L"a.dll"})
        << "the record that the map lost is noted, so that the manifest can be refused";
}

// Comments, text and foreign elements between records are not records: they neither add an
// empty entry nor end the list early.
TEST(FileInfoParse, OnlyElementsOfTheRecordNameAreRecords)
{
    // Each kind of noise is placed before, between and after the records of the file list, the
    // registry list and the pre-setup commands.
    const std::string between[] = {
        "<!-- a comment -->",
        "stray text",
        "<note>ignored</note>",
        "<![CDATA[cdata]]>",
    };
    for (const std::string& noise : between)
    {
        const FileInfo info = Parsed(Manifest(
            "<filelist>" + noise + FileRecord("a.dll", kDigestA) + noise + FileRecord("b.dll", kDigestB) +
            noise +
            "</filelist>"
            "<registry_list>" +
            noise +
            "<registry><key>HKCU\\A\\v1</key><value_type>REG_SZ</value_type><value>1</value></registry>" +
            noise +
            "<registry><key>HKCU\\A\\v2</key><value_type>REG_DWORD</value_type><value>2</value></registry>" +
            "</registry_list>"
            "<pre_setup_command>" +
            noise + "<command><command_string>one</command_string></command>" + noise +
            "<command><command_string>two</command_string></command>" + noise + "</pre_setup_command>"));
        ASSERT_EQ(info.filelist.size(), 2u) << noise;
        // An entry keyed by an empty path would mean a piece of noise had been read as a record.
        EXPECT_EQ(info.filelist.count(L""), 0u) << noise;
        ASSERT_EQ(info.registry_list.size(), 2u) << noise;
        EXPECT_EQ(info.registry_list[0].key, L"HKCU\\A\\v1") << noise;
        EXPECT_EQ(info.registry_list[1].key, L"HKCU\\A\\v2") << noise;
        ASSERT_EQ(info.pre_setup_command.size(), 2u) << noise;
        EXPECT_EQ(info.pre_setup_command[0].command_string, L"one") << noise;
        EXPECT_EQ(info.pre_setup_command[1].command_string, L"two") << noise;
    }
}

// The digest becomes a file name in the cache and the last segment of the download URL.
TEST(FileInfoParse, RejectsFileEntriesWhoseHashIsNotHexadecimal)
{
    struct Case
    {
        const char* hash;
        bool accepted;
    };
    // Only the digits 0-9, a-f and A-F pass. Empty text, separators, a query, a fragment, spaces,
    // a percent sign or a drive colon reject the entry.
    const Case cases[] = {
        {"0123456789abcdefABCDEF", true},
        {"", false},
        {"..\\..\\Windows\\evil", false},
        {"../abc", false},
        {"abc/def", false},
        {"abc?x=1", false},
        {"abc#frag", false},
        {"abc def", false},
        {" abc", false},
        {"abc%2F", false},
        {"abcg", false},
        {"C:abc", false},
    };
    for (const Case& c : cases)
    {
        const FileInfo info = Parsed(Manifest("<filelist>" + FileRecord("x.dll", c.hash) +
                                              FileRecord("kept.dll", kDigestA) + "</filelist>"));
        EXPECT_EQ(info.filelist.count(L"x.dll"), c.accepted ? 1u : 0u) << '"' << c.hash << '"';
        // A rejected hash drops only its own entry; the rest of the list is still read.
        EXPECT_EQ(info.filelist.count(L"kept.dll"), 1u) << "one bad entry leaves the others: " << c.hash;
    }
    const FileInfo noHash = Parsed(Manifest("<filelist><file><path>x.dll</path></file></filelist>"));
    // A record with no hash element is rejected, just like one with a bad hash.
    EXPECT_TRUE(noHash.filelist.empty());
}

TEST(FileInfoParse, BooleanTexts)
{
    struct Case
    {
        const char* element;
        bool expected;
    };
    // Numeric text is true when it is non-zero, including hex "0x10" and the negative "-3". Among
    // words, only "True", "TRUE" and "true" count. Other casings, "yes", empty or self-closing
    // elements, a missing element, and a comment before the digit all read as false.
    const Case cases[] = {
        {"<restart>1</restart>", true},
        {"<restart>0x10</restart>", true},
        {"<restart>-3</restart>", true},
        {"<restart>True</restart>", true},
        {"<restart>TRUE</restart>", true},
        {"<restart>true</restart>", true},
        {"<restart>0</restart>", false},
        {"<restart>False</restart>", false},
        {"<restart>yes</restart>", false},
        {"<restart>tRUE</restart>", false},
        {"<restart></restart>", false},
        {"<restart/>", false},
        {"", false},
        {"<restart><!--c-->1</restart>", false},
    };
    for (const Case& c : cases)
    {
        const FileInfo info =
            Parsed(Manifest("<filelist>" + FileRecord("a", kDigestA, c.element) + "</filelist>"));
        ASSERT_EQ(info.filelist.size(), 1u) << c.element;
        EXPECT_EQ(info.filelist.at(L"a").restart, c.expected) << c.element;
    }
}

TEST(FileInfoParse, SizeTexts)
{
    struct Case
    {
        const char* element;
        std::int64_t expected;
    };
    // The size is read from a leading number in decimal or 0x/0X hex, and any trailing text is
    // ignored. So "12kb" gives 12, "0x400" gives 1024 and "kb" gives 0. The last row checks that a
    // value above 32 bits is kept whole.
    const Case cases[] = {
        {"<size>1024</size>", 1024},
        {"<size>0x400</size>", 1024},
        {"<size>0X400</size>", 1024},
        {"<size>12kb</size>", 12},
        {"<size>kb</size>", 0},
        {"<size></size>", 0},
        {"", 0},
        {"<size>6442450944</size>", 6442450944},
    };
    for (const Case& c : cases)
    {
        const FileInfo info =
            Parsed(Manifest("<filelist>" + FileRecord("a", kDigestA, c.element) + "</filelist>"));
        ASSERT_EQ(info.filelist.size(), 1u) << c.element;
        EXPECT_EQ(info.filelist.at(L"a").size, c.expected) << c.element;
    }
}

TEST(FileInfoParse, TextKeepsInnerWhiteSpaceAndSkipsLeadingComments)
{
    // The leading comment is skipped, but the spaces around and inside the name are kept. A child
    // element yields empty text, and &amp; is decoded to &.
    const FileInfo info = Parsed(Manifest("<basic><program><!-- name -->  KOVEX  3 </program>"
                                          "<version><sub>1</sub></version><date>a&amp;b</date></basic>"));
    EXPECT_EQ(info.basic.program, L"  KOVEX  3 ");
    EXPECT_EQ(info.basic.version, L"") << "an element child is not text";
    EXPECT_EQ(info.basic.date, L"a&b");
}

} // namespace
