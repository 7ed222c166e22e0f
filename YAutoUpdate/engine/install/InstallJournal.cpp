#include "InstallJournal.h"

#include "FileHelpers.h"
#include "InstallSystemApi.h"
#include "OwnFiles.h"
#include "ProcessLogger.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"

#include <fmt/xchar.h>
#include <windows.h>

#include <algorithm>

namespace
{

// One record per line, its fields separated by tabs, in UTF-8. Within a field every control
// character and '%' is written as '%' and two hexadecimal digits, so that no text, whatever it
// holds, can end a field or a record. A field reads back as the very text written, or not at all:
// text that UTF-8 cannot hold exactly is never written, and a field that is not UTF-8, or holds a
// NUL, is damage. Journals of the first format wrote fields as they were.
const char JOURNAL_HEADER[] = "KOVEX install journal 2\n";
constexpr std::size_t JOURNAL_HEADER_LENGTH = sizeof(JOURNAL_HEADER) - 1;

bool IsEscaped(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == '%';
}

// The exception's text is what the user is shown; the log names the file.
[[noreturn]] void ThrowWriteFailure(const CString& path, DWORD error)
{
    GetLogger().Error(
        YCommon::CStringOf(fmt::format(L"Write install journal fail ({}): {}", error, path.GetString())));
    throw AutoUpdateNotHandledException("Write install journal fail", static_cast<std::int32_t>(error));
}

// Appends the field to `encoded`. 0, or why the field cannot be written: text that UTF-8 cannot hold
// exactly, or a NUL, which the reader takes for damage; either way its record would not read back
// as written.
DWORD Encode(const std::wstring& field, std::string& encoded)
{
    static const char hex[] = "0123456789ABCDEF";
    if (field.find(L'\0') != std::wstring::npos)
        return ERROR_INVALID_DATA;
    std::string bytes;
    if (!YCommon::ExactUtf8Of(field, bytes))
        return ERROR_NO_UNICODE_TRANSLATION;
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (!IsEscaped(byte))
        {
            encoded += c;
            continue;
        }
        encoded += '%';
        encoded += hex[byte >> 4];
        encoded += hex[byte & 15];
    }
    return ERROR_SUCCESS;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Null, or why the text is not as this journal writes it: a bare control character, a broken
// escape, a NUL (which would cut the text short wherever it is taken as a name) or bytes that are
// not UTF-8 (an overlong or surrogate form, a stray byte).
const char* Decode(const std::string& encoded, std::wstring& field)
{
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(encoded[i]);
        if (byte != '%')
        {
            if (IsEscaped(byte))
                return "a control character";
            bytes += encoded[i];
            continue;
        }
        const int high = i + 2 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(encoded[i + 2]) : -1;
        if (low < 0)
            return "a broken escape";
        if (high * 16 + low == 0)
            return "a NUL";
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return YCommon::ExactWideOfUtf8(bytes, field) ? nullptr : "not UTF-8";
}

// The fields of one record; null, or why one of them is not as this journal writes it.
const char* Split(const std::string& line, std::vector<std::wstring>& fields)
{
    fields.clear();
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t tab = line.find('\t', start);
        std::wstring field;
        if (const char* why = Decode(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start), field))
            return why;
        fields.push_back(std::move(field));
        if (tab == std::string::npos)
            return nullptr;
        start = tab + 1;
    }
}

void LogDropped(const CString& path, const DroppedRecord& record)
{
    GetLogger().Error(YCommon::CStringOf(fmt::format(L"Install journal record dropped, line {} ({}): {}", record.line,
                                                     YCommon::WideOfUtf8(record.why), path.GetString())));
}

std::wstring Text(const CString& text)
{
    return std::wstring(text.GetString());
}

std::wstring Flags(const JournalEntry& entry)
{
    std::wstring flags;
    if (entry.userWritable)
        flags += L'u';
    if (entry.completesOnPlacement)
        flags += L'c';
    return flags;
}

// False with the last error set.
bool Fail(DWORD error)
{
    ::SetLastError(error);
    return false;
}

} // namespace

bool IsJournalablePath(const CString& path)
{
    for (int i = 0; i < path.GetLength(); ++i)
    {
        if (path[i] < 0x20)
            return false;
    }
    std::string bytes;
    return YCommon::ExactUtf8Of(std::wstring(path.GetString(), static_cast<std::size_t>(path.GetLength())), bytes);
}

CString PrintablePath(const CString& path)
{
    CString shown;
    for (int i = 0; i < path.GetLength(); ++i)
    {
        const wchar_t c = path[i];
        if (c < 0x20)
            shown.AppendFormat(L"%%%02X", static_cast<unsigned>(c));
        else
            shown += c;
    }
    return shown;
}

CInstallJournal::CInstallJournal(const CString& path) : m_path(path)
{
}

bool CInstallJournal::Load()
{
    m_entries.clear();
    m_stoppedServices.clear();
    m_damaged.clear();
    m_goingBack = false;
    m_own = false;
    m_file.Reset();
    if (!Folder())
        return false;
    m_file = OpenOwnFile(m_folder, OwnFileName(m_path), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                         FILE_SHARE_READ, OPEN_EXISTING);
    if (!m_file)
    {
        const DWORD error = ::GetLastError();
        return Fail(error == ERROR_PATH_NOT_FOUND ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : error);
    }
    std::string bytes;
    char buffer[4096];
    for (;;)
    {
        DWORD done = 0;
        if (!CurrentInstallSystemApi().ReadFile(m_file.Get(), buffer, sizeof(buffer), &done, nullptr))
        {
            const DWORD error = ::GetLastError();
            m_file.Reset();
            return Fail(error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_READ_FAULT));
        }
        if (done == 0)
            break;
        bytes.append(buffer, done);
    }
    // A kill while the first record was written may leave part of the header, or nothing: no
    // record was whole, so nothing had changed yet.
    const bool headerCut = bytes.size() < JOURNAL_HEADER_LENGTH &&
                           std::equal(bytes.begin(), bytes.end(), JOURNAL_HEADER);
    // Kept open, not this object's: it may be set aside through the handle (SetAside).
    if (!headerCut && bytes.compare(0, JOURNAL_HEADER_LENGTH, JOURNAL_HEADER) != 0)
        return Fail(ERROR_BAD_FORMAT);
    m_own = true;
    // An older release made the journal with the folder's access list.
    if (!RestrictToAdministrators(m_file.Get()))
        GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Install journal's access cannot be reset ({}), go on: {}",
                                                        ::GetLastError(), m_path.GetString())));
    // Only lines that end are records: a kill may have cut the last one short. Records added from
    // here on follow the last whole one.
    std::size_t start = std::min(bytes.size(), JOURNAL_HEADER_LENGTH);
    int line = 1;
    std::vector<std::wstring> fields;
    for (std::size_t end = bytes.find('\n', start); end != std::string::npos; end = bytes.find('\n', start))
    {
        // The journal's folder is the administrators' own: a record not as written here is damage.
        // It is dropped, and said, and the journal is not taken for whole (the caller's).
        DroppedRecord record{++line, nullptr, bytes.substr(start, end - start)};
        record.why = Split(record.bytes, fields);
        if (record.why == nullptr)
            record.why = Apply(fields);
        if (record.why != nullptr)
        {
            LogDropped(m_path, record);
            m_damaged.push_back(std::move(record));
        }
        start = end + 1;
    }
    if (start < bytes.size() && !headerCut)
        LogDropped(m_path, DroppedRecord{line + 1, "cut short, as a kill leaves it", std::string()});
    // A cut header is written whole again with the next record.
    m_headerDue = headerCut;
    LARGE_INTEGER whole{};
    whole.QuadPart = static_cast<LONGLONG>(headerCut ? 0 : start);
    if (!::SetFilePointerEx(m_file.Get(), whole, nullptr, FILE_BEGIN) || !::SetEndOfFile(m_file.Get()))
        m_file.Reset();
    return true;
}

const char* CInstallJournal::Apply(const std::vector<std::wstring>& fields)
{
    const std::wstring& kind = fields[0];
    if (kind == L"back")
    {
        m_goingBack = true;
        return nullptr;
    }
    if (kind == L"stopped")
    {
        if (fields.size() < 2 || fields[1].empty())
            return "no service named";
        const CString name = fields[1].c_str();
        const bool known = std::any_of(m_stoppedServices.begin(), m_stoppedServices.end(),
                                       [&](const CString& stopped) { return stopped.CompareNoCase(name) == 0; });
        if (!known)
            m_stoppedServices.push_back(name);
        return nullptr;
    }
    if (kind == L"file")
    {
        if (fields.size() < 8)
            return "too few fields";
        JournalEntry entry;
        entry.destination = fields[1].c_str();
        entry.backup = fields[2].c_str();
        entry.temporary = fields[3].c_str();
        entry.hash = fields[4];
        entry.kind = fields[5].empty() ? L'P' : fields[5][0];
        entry.userWritable = fields[6].find(L'u') != std::wstring::npos;
        entry.completesOnPlacement = fields[6].find(L'c') != std::wstring::npos;
        entry.component = fields[7];
        // Records written before the user was noted end here.
        if (fields.size() >= 9)
            entry.userSid = fields[8];
        m_entries.push_back(entry);
        return nullptr;
    }
    const bool known = kind == L"kept" || kind == L"aside" || kind == L"moved" || kind == L"created" ||
                       kind == L"finished";
    if (!known)
        return "no record of this journal";
    const std::size_t needed = kind == L"aside" ? 4 : (kind == L"moved" ? 3 : 2);
    if (fields.size() < needed)
        return "too few fields";
    JournalEntry* entry = Find(fields[1].c_str());
    if (entry == nullptr)
        return "names a file with no record before it";
    if (kind == L"kept")
    {
        entry->backupReady = true;
        if (fields.size() >= 3)
            entry->oldDigest = fields[2];
    }
    else if (kind == L"aside")
        entry->asides.push_back({fields[2].c_str(), fields[3], false});
    else if (kind == L"moved")
    {
        for (JournalAside& aside : entry->asides)
        {
            if (aside.path.CompareNoCase(fields[2].c_str()) == 0)
                aside.moved = true;
        }
    }
    else if (kind == L"created")
        entry->serviceCreated = true;
    else
        entry->finished = true;
    return nullptr;
}

void CInstallJournal::Append(const std::vector<std::wstring>& fields)
{
    // Encoded first: a field that cannot be written leaves no file behind.
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        if (i > 0)
            line += '\t';
        if (const DWORD error = Encode(fields[i], line))
            ThrowWriteFailure(m_path, error);
    }
    Write(line);
    Apply(fields);
}

void CInstallJournal::Write(const std::string& line)
{
    // A journal already there is one that a list before could not repair, or could not read:
    // its records are what the next start needs.
    if (!m_file && !Create(OwnFileName(m_path)))
        ThrowWriteFailure(m_path, ::GetLastError());
    std::string record;
    if (m_headerDue)
        record = JOURNAL_HEADER;
    record += line;
    record += '\n';
    DWORD written = 0;
    if (!::WriteFile(m_file.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
        ThrowWriteFailure(m_path, ::GetLastError());
    if (written != record.size())
        ThrowWriteFailure(m_path, ERROR_WRITE_FAULT);
    if (!::FlushFileBuffers(m_file.Get()))
        ThrowWriteFailure(m_path, ::GetLastError());
    m_headerDue = false;
}

const YCommon::CSafeFolder& CInstallJournal::Folder()
{
    if (!m_folder)
        m_folder = HoldOwnFilesFolder(m_path);
    return m_folder;
}

bool CInstallJournal::Create(const CString& name)
{
    if (!Folder())
        return false;
    m_file = OpenOwnFile(m_folder, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW);
    if (!m_file)
        return false;
    m_own = true;
    m_headerDue = true;
    return true;
}

template <typename Take> bool CInstallJournal::TakeFreeName(const wchar_t* suffix, Take take, CString& name)
{
    // Far more than the asides a machine gathers: the bound only ends a search that cannot end.
    constexpr int kMostAsides = 10000;
    const CString base = OwnFileName(m_path) + suffix;
    name = base;
    for (int counter = 0; counter < kMostAsides; ++counter)
    {
        if (take(name))
            return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return false;
        name.Format(L"%ls%d", base.GetString(), counter);
    }
    return Fail(ERROR_FILE_EXISTS);
}

void CInstallJournal::AddEntry(const JournalEntry& entry)
{
    Append({L"file", Text(entry.destination), Text(entry.backup), Text(entry.temporary), entry.hash,
            std::wstring(1, entry.kind), Flags(entry), entry.component, entry.userSid});
}

void CInstallJournal::MarkBackupReady(const CString& destination, const std::wstring& oldDigest)
{
    Append({L"kept", Text(destination), oldDigest});
}

void CInstallJournal::NoteAside(const CString& destination, const CString& aside, const std::wstring& digest)
{
    Append({L"aside", Text(destination), Text(aside), digest});
}

void CInstallJournal::MarkAsideMoved(const CString& destination, const CString& aside)
{
    Append({L"moved", Text(destination), Text(aside)});
}

void CInstallJournal::NoteServiceCreated(const CString& destination)
{
    Append({L"created", Text(destination)});
}

void CInstallJournal::NoteServiceStopped(const CString& serviceName)
{
    Append({L"stopped", Text(serviceName)});
}

void CInstallJournal::MarkFinished(const CString& destination)
{
    Append({L"finished", Text(destination)});
}

void CInstallJournal::MarkGoingBack()
{
    Append({L"back"});
}

void CInstallJournal::AddRecordsOf(const JournalEntry& entry)
{
    AddEntry(entry);
    if (entry.backupReady)
        MarkBackupReady(entry.destination, entry.oldDigest);
    for (const JournalAside& aside : entry.asides)
    {
        NoteAside(entry.destination, aside.path, aside.digest);
        if (aside.moved)
            MarkAsideMoved(entry.destination, aside.path);
    }
    if (entry.serviceCreated)
        NoteServiceCreated(entry.destination);
    if (entry.finished)
        MarkFinished(entry.destination);
}

void CInstallJournal::AddDamaged(const DroppedRecord& record)
{
    Write(record.bytes);
}

void CInstallJournal::BeginAside(const wchar_t* suffix)
{
    CString name;
    if (!Folder() || !TakeFreeName(suffix, [this](const CString& candidate) { return Create(candidate); }, name))
        ThrowWriteFailure(m_path + suffix, ::GetLastError());
    m_path = m_folder.Path() + L"\\" + name;
}

bool CInstallJournal::SetAside(const wchar_t* suffix, CString& kept)
{
    if (!m_file || !Folder())
        return Fail(m_file ? ::GetLastError() : static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CString name;
    if (!TakeFreeName(suffix, [this](const CString& candidate) { return m_folder.Rename(m_file.Get(), candidate, false); },
                      name))
        return false;
    kept = m_folder.Path() + L"\\" + name;
    m_file.Reset();
    m_own = false;
    return true;
}

bool CInstallJournal::Remove()
{
    if (!m_own)
    {
        m_file.Reset();
        return !YCommon::IsFileExist(m_path) || Fail(ERROR_FILE_EXISTS);
    }
    bool removed = false;
    DWORD error = ERROR_SUCCESS;
    if (m_file)
        removed = m_folder.ReleaseName(m_file.Get(), OwnFileName(m_path));
    else
        removed = Folder() && m_folder.RemoveName(OwnFileName(m_path));
    error = ::GetLastError();
    m_file.Reset();
    if (removed)
        m_own = false;
    ::SetLastError(error);
    return removed;
}

JournalEntry* CInstallJournal::Find(const CString& destination)
{
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry)
    {
        if (entry->destination.CompareNoCase(destination) == 0)
            return &*entry;
    }
    return nullptr;
}
