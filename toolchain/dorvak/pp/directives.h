// Handlers of the preprocessor's directive keywords (internal to the front
// end; the keyword map refers to them).
#pragma once

namespace dorasm {
class t_token;
namespace pp {
t_token* DefineDirective(t_token* directive);
t_token* UndefDirective(t_token* directive);
t_token* IncludeDirective(t_token* directive);
t_token* IfDirective(t_token* directive);
t_token* IfdefDirective(t_token* directive);
t_token* IfndefDirective(t_token* directive);
t_token* ElifDirective(t_token* directive);
t_token* ElifdefDirective(t_token* directive);
t_token* ElifndefDirective(t_token* directive);
t_token* ElseDirective(t_token* directive);
t_token* EndifDirective(t_token* directive);
t_token* ErrorDirective(t_token* directive);
t_token* WarningDirective(t_token* directive);
t_token* MessageDirective(t_token* directive);
t_token* FileDirective(t_token* directive);
t_token* LineDirective(t_token* directive);
t_token* DspVersionDirective(t_token* directive);
// Prints an eval(...) group inside a message directive; returns the token
// after the group.
t_token* EvalPrinter(t_token* eval);
}  // namespace pp
}  // namespace dorasm
