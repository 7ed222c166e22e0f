/*
 * Reads a manifest XML document with tinyxml2 into FileInfo. Parse first clears the file map, both
 * path lists and the program, version and date, then reads each optional section under the
 * fileinfo root. The helpers turn a missing or unreadable child into an empty string, false or 0
 * rather than an error. A file record whose hash is not hexadecimal is logged and set aside in
 * rejected_files, and a repeated path replaces the earlier record while being noted in
 * duplicate_files.
 */
#include "FileInfo.h"

#include "ProcessLogger.h"

#include <tinyxml2.h>
#include <windows.h>

#include <cstring>

namespace
{

// The manifest's bytes are read in the thread's ANSI code page: that is the server's side of
// the contract, whatever the document declares.
std::wstring Widen(const char* text)
{
    // Null (an element without text) and empty both give an empty string; a zero length would make
    // MultiByteToWideChar fail.
    if (text == nullptr || *text == '\0')
    {
        return std::wstring();
    }
    const int length = static_cast<int>(std::strlen(text));
    // The first call, with no buffer, returns the UTF-16 length; passing the explicit length
    // rather than -1 keeps the terminator out of the count, so the string needs no trimming.
    const int wideLength = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, nullptr, 0);
    if (wideLength <= 0)
    {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, wide.data(), wideLength);
    return wide;
}

std::wstring TextOf(const tinyxml2::XMLElement* parent, const char* name)
{
    const tinyxml2::XMLElement* element = parent->FirstChildElement(name);
    // Only the first child of that name counts; later ones are ignored.
    return element == nullptr ? std::wstring() : Widen(element->GetText());
}

bool BoolOf(const tinyxml2::XMLElement* parent, const char* name)
{
    bool value = false;
    if (const tinyxml2::XMLElement* element = parent->FirstChildElement(name))
    {
        // Text that tinyxml2 cannot read as a boolean reads as false, the same as an absent
        // element.
        if (element->QueryBoolText(&value) != tinyxml2::XML_SUCCESS)
        {
            value = false;
        }
    }
    return value;
}

std::int64_t SizeOf(const tinyxml2::XMLElement* parent, const char* name)
{
    std::uint64_t value = 0;
    if (const tinyxml2::XMLElement* element = parent->FirstChildElement(name))
    {
        // Text that is not an unsigned 64-bit number reads as 0, the same as an absent element.
        if (element->QueryUnsigned64Text(&value) != tinyxml2::XML_SUCCESS)
        {
            value = 0;
        }
    }
    return static_cast<std::int64_t>(value);
}


// Records are the section's child elements of the record's name; comments, text and other
// elements between them are not records.
template <typename Read>
void ForEachRecord(const tinyxml2::XMLElement* section, const char* recordName, Read read)
{
    for (const tinyxml2::XMLElement* record = section->FirstChildElement(recordName); record != nullptr;
         record = record->NextSiblingElement(recordName))
    {
        read(record);
    }
}

kovex::_FileInfoCommand ReadCommand(const tinyxml2::XMLElement* record)
{
    kovex::_FileInfoCommand command;
    command.command_string = TextOf(record, "command_string");
    command.condition = TextOf(record, "condition");
    command.condition_value = TextOf(record, "condition_value");
    command.on_initial_only = BoolOf(record, "on_initial_only");
    return command;
}

void ReadCommands(const tinyxml2::XMLElement* section, std::vector<kovex::_FileInfoCommand>& commands)
{
    ForEachRecord(section, "command",
                  [&](const tinyxml2::XMLElement* record) { commands.push_back(ReadCommand(record)); });
}

} // namespace

namespace kovex
{

// The digest names the cache file and ends the download URL: anything but hexadecimal digits
// could leave the cache folder or change the request.
bool IsHexDigest(const std::wstring& hash)
{
    // An empty hash is rejected here because the loop below would accept it.
    if (hash.empty())
    {
        return false;
    }
    // Only ASCII hexadecimal digits pass, in either letter case.
    for (const wchar_t c : hash)
    {
        const bool digit = c >= L'0' && c <= L'9';
        const bool lower = c >= L'a' && c <= L'f';
        const bool upper = c >= L'A' && c <= L'F';
        if (!digit && !lower && !upper)
        {
            return false;
        }
    }
    return true;
}

int FileInfo::Parse(const std::string& text)
{
    basic.program.clear();
    basic.version.clear();
    basic.date.clear();
    filelist.clear();
    rejected_files.clear();
    duplicate_files.clear();

    // Returns tinyxml2's empty-document code without parsing, after the fields above are already
    // cleared.
    if (text.empty())
    {
        return tinyxml2::XML_ERROR_EMPTY_DOCUMENT;
    }
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError parsed = document.Parse(text.data(), text.size());
    if (parsed != tinyxml2::XML_SUCCESS)
    {
        return parsed;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement("fileinfo");
    if (root == nullptr)
    {
        return tinyxml2::XML_SUCCESS;
    }

    if (const tinyxml2::XMLElement* section = root->FirstChildElement("basic"))
    {
        basic.program = TextOf(section, "program");
        basic.platform = TextOf(section, "platform");
        basic.version = TextOf(section, "version");
        basic.date = TextOf(section, "date");
    }
    if (const tinyxml2::XMLElement* section = root->FirstChildElement("pre_setup_command"))
    {
        ReadCommands(section, pre_setup_command);
    }
    if (const tinyxml2::XMLElement* section = root->FirstChildElement("post_setup_command"))
    {
        ReadCommands(section, post_setup_command);
    }
    if (const tinyxml2::XMLElement* section = root->FirstChildElement("filelist"))
    {
        // Room for every entry at once: a large manifest is not rehashed again and again.
        size_t records = 0;
        // This first pass only counts, so rejected records are counted too and the reservation may
        // exceed the entries kept.
        ForEachRecord(section, "file", [&records](const tinyxml2::XMLElement*) { ++records; });
        filelist.reserve(filelist.size() + records);
        ForEachRecord(section, "file", [&](const tinyxml2::XMLElement* record) {
            _FileInfoFile file;
            file.path = TextOf(record, "path");
            file.hash = TextOf(record, "hash");
            // None of a rejected record's other fields is read: only its path reaches
            // rejected_files, and the return ends this record alone.
            if (!IsHexDigest(file.hash))
            {
                GetLogger().Warn(CString(L"Invalid hash, skip file: ") + file.path.c_str());
                rejected_files.push_back(file.path);
                return;
            }
            file.size = SizeOf(record, "size");
            file.type = TextOf(record, "type");
            file.pre_cmd = TextOf(record, "pre_cmd");
            file.post_cmd = TextOf(record, "post_cmd");
            file.restart = BoolOf(record, "restart");
            file.codesign = BoolOf(record, "codesign");
            file.check_exist_only = BoolOf(record, "check_exist_only");
            // The key is copied before the move so that it is still there for the duplicate note.
            const std::wstring key = file.path;
            // insert_or_assign overwrites an earlier record with the same path text and reports
            // false, so the later record wins and its path is noted.
            if (!filelist.insert_or_assign(key, std::move(file)).second)
            {
                duplicate_files.push_back(key);
            }
        });
    }
    if (const tinyxml2::XMLElement* section = root->FirstChildElement("registry_list"))
    {
        // Registry records are appended in document order, with no check of their key or value
        // type.
        ForEachRecord(section, "registry", [&](const tinyxml2::XMLElement* record) {
            _FileInfoRegistry registry;
            registry.key = TextOf(record, "key");
            registry.value_type = TextOf(record, "value_type");
            registry.value = TextOf(record, "value");
            registry_list.push_back(std::move(registry));
        });
    }
    return tinyxml2::XML_SUCCESS;
}

} // namespace kovex
