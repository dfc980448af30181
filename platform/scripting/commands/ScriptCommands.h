#pragma once
// The command table: one handler per command of the script language. A handler acts
// on the live widgets through the runner (lookup by name, failure reports) and returns
// false when the script cannot go on; an expectation reports a difference and returns
// true.
#include "platform/scripting/ScriptParser.h"

class TScriptRunner;

namespace nfse::scripting::commands {

using THandler = bool (*)(TScriptRunner &run, const ScriptCommand &command);

// The handler of a verb; never null for a verb the parser produces.
THandler HandlerOf(ScriptCommand::Verb verb);

bool Open(TScriptRunner &run, const ScriptCommand &command);
bool Focus(TScriptRunner &run, const ScriptCommand &command);
bool Clear(TScriptRunner &run, const ScriptCommand &command);
bool Type(TScriptRunner &run, const ScriptCommand &command);
bool Key(TScriptRunner &run, const ScriptCommand &command);
bool Click(TScriptRunner &run, const ScriptCommand &command);
bool Choose(TScriptRunner &run, const ScriptCommand &command);
bool Check(TScriptRunner &run, const ScriptCommand &command);
bool CellClick(TScriptRunner &run, const ScriptCommand &command); // cell, dblclick
bool TitleClick(TScriptRunner &run, const ScriptCommand &command);
bool Pick(TScriptRunner &run, const ScriptCommand &command);
bool Close(TScriptRunner &run, const ScriptCommand &command);
bool Dump(TScriptRunner &run, const ScriptCommand &command);
bool Screenshot(TScriptRunner &run, const ScriptCommand &command);

bool ExpectMessage(TScriptRunner &run, const ScriptCommand &command);
bool ExpectNoMessage(TScriptRunner &run, const ScriptCommand &command);
bool ExpectEnabledOrVisible(TScriptRunner &run, const ScriptCommand &command);
bool ExpectChecked(TScriptRunner &run, const ScriptCommand &command);
bool ExpectText(TScriptRunner &run, const ScriptCommand &command);
bool ExpectFocus(TScriptRunner &run, const ScriptCommand &command);
bool ExpectRows(TScriptRunner &run, const ScriptCommand &command);
bool ExpectCell(TScriptRunner &run, const ScriptCommand &command);
bool ExpectBackground(TScriptRunner &run, const ScriptCommand &command);

} // namespace nfse::scripting::commands
