#pragma once
// Command maps: a class lists the commands (WM_COMMAND identifiers) it handles and the member
// function that handles each; a command is looked up in the class's own map, then along its
// base classes' maps. Only commands go this way: windows see every other message in WindowProc.
#include <windows.h>

class CCmdTarget;

// A handler as the map holds it: a member function of the class, without arguments.
using AFX_PMSG = void (CCmdTarget::*)();

// The notification code of a command from a menu, an accelerator or a sent WM_COMMAND.
constexpr int CN_COMMAND = 0;
// The command that asks for the program's help (F1).
constexpr UINT ID_HELP = 0xE146;

struct AFX_MSGMAP_ENTRY
{
    UINT nMessage; // WM_COMMAND; 0 ends the map
    UINT nCode;    // the notification code
    UINT nID;      // the first and last command identifiers handled
    UINT nLastID;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP
{
    const AFX_MSGMAP* (*pfnGetBaseMap)(); // null for the root
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The base of every object that can handle commands; its own map is empty.
class CCmdTarget
{
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs the handler that the maps list for the command nID with the notification nCode and
    // returns TRUE; FALSE when no map lists it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();
};

// In the class: declares its map.
#define DECLARE_MESSAGE_MAP()                                                                             \
protected:                                                                                               \
    static const AFX_MSGMAP* GetThisMessageMap();                                                        \
    const AFX_MSGMAP* GetMessageMap() const override;

// In one source file: the map of theClass, whose base class is baseClass, as ON_COMMAND entries
// between BEGIN_MESSAGE_MAP and END_MESSAGE_MAP.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                            \
    const AFX_MSGMAP* theClass::GetMessageMap() const                                                     \
    {                                                                                                     \
        return GetThisMessageMap();                                                                       \
    }                                                                                                     \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                       \
    {                                                                                                     \
        using TheBaseClass = baseClass;                                                                   \
        static const AFX_MSGMAP_ENTRY entries[] = {

// The command id is handled by memberFxn (&Class::Function, a member of the class or a base).
#define ON_COMMAND(id, memberFxn)                                                                         \
    {WM_COMMAND, static_cast<UINT>(CN_COMMAND), static_cast<UINT>(id), static_cast<UINT>(id),              \
     static_cast<AFX_PMSG>(memberFxn)},

#define END_MESSAGE_MAP()                                                                                 \
    {0, 0, 0, 0, nullptr}                                                                                 \
    }                                                                                                     \
    ;                                                                                                     \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries};                     \
    return &messageMap;                                                                                   \
    }
