// The verb of each command to its handler.
#include "platform/scripting/commands/ScriptCommands.h"

namespace nfse::scripting::commands {

THandler HandlerOf(ScriptCommand::Verb verb)
{
    using Verb = ScriptCommand::Verb;
    switch (verb) {
    case Verb::Open: return Open;
    case Verb::Focus: return Focus;
    case Verb::Clear: return Clear;
    case Verb::Type: return Type;
    case Verb::Key: return Key;
    case Verb::Click: return Click;
    case Verb::Choose: return Choose;
    case Verb::Check: return Check;
    case Verb::Cell: return CellClick;
    case Verb::DblClick: return CellClick;
    case Verb::TitleClick: return TitleClick;
    case Verb::Pick: return Pick;
    case Verb::Close: return Close;
    case Verb::Dump: return Dump;
    case Verb::Screenshot: return Screenshot;
    case Verb::ExpectMessage: return ExpectMessage;
    case Verb::ExpectNoMessage: return ExpectNoMessage;
    case Verb::ExpectEnabled: return ExpectEnabledOrVisible;
    case Verb::ExpectVisible: return ExpectEnabledOrVisible;
    case Verb::ExpectChecked: return ExpectChecked;
    case Verb::ExpectText: return ExpectText;
    case Verb::ExpectFocus: return ExpectFocus;
    case Verb::ExpectRows: return ExpectRows;
    case Verb::ExpectCell: return ExpectCell;
    case Verb::ExpectBackground: return ExpectBackground;
    }
    return nullptr;
}

} // namespace nfse::scripting::commands
