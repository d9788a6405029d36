// Script source preparation: every loop pass must reach the debug hook, the
// script must behave exactly as written, and errors must name the lines and
// columns of the source as written.
#include <gtest/gtest.h>

#include <string>

#include <squirrel.h>

#include "Scripting/CScriptSource.h"

namespace
{
// Counts line events seen by CountLineEvents. RunScript zeroes it before each run and copies it
// into ScriptOutcome.iLineEvents, so one run's count never carries into the next.
int g_iLineEvents = 0;
// Set only by RecordCompileError. RunScript clears it and the message, but not the line and
// column. The tests read those two only after checking that this flag is set.
bool g_bCompileError = false;
std::string g_strCompileError;
long long g_iCompileLine = 0;
long long g_iCompileColumn = 0;
// Zero means that no runtime error reached RecordRuntimeError, or that sq_stackinfos failed for
// level 1.
long long g_iRuntimeErrorLine = 0;

// Squirrel calls the native debug hook for line ('l'), call ('c') and return ('r') events. Only
// line events are counted, so a loop pass that runs no line instruction adds nothing.
void CountLineEvents(HSQUIRRELVM, SQInteger iType, const SQChar*, SQInteger, const SQChar*)
{
	if (iType == 'l')
		++g_iLineEvents;
}

// Overwrites the previous values on every call, so the values left behind belong to the last
// report of the latest compile.
void RecordCompileError(HSQUIRRELVM, const SQChar* szError, const SQChar*, SQInteger iLine, SQInteger iColumn)
{
	g_bCompileError = true;
	g_strCompileError = szError;
	g_iCompileLine = iLine;
	g_iCompileColumn = iColumn;
}

// Level 0 is this handler itself; level 1 is the script function that failed.
SQInteger RecordRuntimeError(HSQUIRRELVM pVM)
{
	SQStackInfos info;
	// If level 1 cannot be read, the line stays at the 0 that RunScript set.
	if (SQ_SUCCEEDED(sq_stackinfos(pVM, 1, &info)))
		g_iRuntimeErrorLine = info.line;
	// Returns no value. The failing sq_call still reports failure, so bRan stays false.
	return 0;
}

// Result of one RunScript call. bRan implies bCompiled. iResult stays 0 when the script returns
// something other than an integer.
struct ScriptOutcome
{
	bool bCompiled = false;
	bool bRan = false;
	long long iResult = 0;
	int iLineEvents = 0;
};

// Compiles the text with debug information and a line-counting hook, runs
// it and returns what the script returned (an integer).
ScriptOutcome RunScript(const std::string& strText)
{
	// The globals are reset first, because the callbacks write into them and the tests read them
	// right after this returns.
	ScriptOutcome outcome;
	g_iLineEvents = 0;
	g_bCompileError = false;
	g_strCompileError.clear();
	g_iRuntimeErrorLine = 0;
	HSQUIRRELVM pVM = sq_open(1024);
	// Debug info has to be on before compiling. Without it the compiler emits no line
	// instructions, so the hook never sees 'l' events and sq_stackinfos gives no useful line.
	sq_enabledebuginfo(pVM, SQTrue);
	sq_setnativedebughook(pVM, CountLineEvents);
	sq_setcompilererrorhandler(pVM, RecordCompileError);
	// sq_seterrorhandler takes the closure from the top of the stack and pops it. That is why iTop
	// is read after this pair of calls.
	sq_newclosure(pVM, RecordRuntimeError, 0);
	sq_seterrorhandler(pVM);
	// Every later push is above iTop, so sq_settop at the end drops all of them: the compiled
	// closure, the root table and the return value.
	SQInteger iTop = sq_gettop(pVM);
	// raiseerror is SQTrue so that compile errors reach RecordCompileError. Every script gets the
	// same source name.
	if (SQ_SUCCEEDED(sq_compilebuffer(pVM, strText.data(), (SQInteger)strText.size(), "test.nut", SQTrue)))
	{
		outcome.bCompiled = true;
		// The root table is the one parameter, the 'this' of the top-level closure. That is why
		// sq_call gets a count of 1.
		sq_pushroottable(pVM);
		// retval SQTrue leaves the return value on the stack for sq_getinteger. raiseerror SQTrue
		// sends runtime errors to RecordRuntimeError.
		if (SQ_SUCCEEDED(sq_call(pVM, 1, SQTrue, SQTrue)))
		{
			outcome.bRan = true;
			SQInteger iResult = 0;
			if (SQ_SUCCEEDED(sq_getinteger(pVM, -1, &iResult)))
				outcome.iResult = iResult;
		}
	}
	sq_settop(pVM, iTop);
	// Copied out before sq_close, because the next RunScript call zeroes the global.
	outcome.iLineEvents = g_iLineEvents;
	sq_close(pVM);
	return outcome;
}

// Uses EXPECT, not ASSERT, so a failed Prepare is recorded and the loop test still runs whatever
// text GetText holds.
std::string Prepared(const std::string& strSource)
{
	CScriptSource source;
	EXPECT_TRUE(source.Prepare(strSource.data(), strSource.size())) << strSource;
	return source.GetText();
}
} // namespace

// Each case runs twice: once as written and once after Prepare. The result must match, and only
// the prepared run has to produce at least one line event per pass.
TEST(ScriptSource, EveryLoopPassReachesTheDebugHookAndResultsStayTheSame)
{
	// iPasses is the least number of line events a prepared run must produce. iResult is the
	// integer the script returns both times.
	struct LoopCase
	{
		const char* szName;
		const char* szSource;
		int iPasses;
		long long iResult;
		// Written so that, unprepared, some passes run without a line event.
		bool bHiddenPasses;
	};
	// Some worked counts. "nested loops" has 4 outer and 4×5 inner passes, so 24 passes, and s =
	// 20. "foreach over generator" has 5 passes in gen and 5 in foreach, so 10. "loop inside a
	// loop head" evaluates the head for n = 1, 2, 3, each with a 3-pass for, plus 2 body passes,
	// so 11. The strings case is 14 + 17 + 100 = 131.
	const LoopCase cases[] = {
	    {"while true with counter", "local i = 0; while(true) { i++; if(i == 7) break; } return i;", 7, 7, true},
	    {"endless for", "local i = 0; for(;;) { if(++i >= 9) break; } return i;", 9, 9, true},
	    {"counting for", "local s = 0; for(local i = 0; i < 10; i++) s += i; return s;", 10, 45, true},
	    {"for with empty body", "local i = 0; for(; i < 6; i++); return i;", 6, 6, true},
	    {"foreach over array", "local s = 0; foreach(v in [1, 2, 3, 4]) s += v; return s;", 4, 10, true},
	    {"foreach over table", "local s = 0; foreach(k, v in {a = 1, b = 2, c = 3}) s += v; return s;", 3, 6, true},
	    {"foreach over generator",
	     "function gen(n) { for(local i = 0; i < n; i++) yield i; } "
	     "local s = 0; foreach(v in gen(5)) s += v; return s;",
	     10, 10, true},
	    {"do while", "local i = 0; do i += 2 while(i < 12); return i;", 6, 12, true},
	    // The break after the closing while(...) must not change what follows it.
	    {"do while then statements", "local i = 0; do { i++ } while(i < 6); local r = i * 2; return r;", 6, 12, true},
	    {"do while ending a line", "local i = 0; do { i++ } while(i < 6)\nreturn i * 3;", 6, 18, true},
	    {"nested loops", "local s = 0; for(local i = 0; i < 4; i++) for(local j = 0; j < 5; j++) s++; return s;", 24,
	     20, true},
	    {"line break only on one branch",
	     "local i = 0, s = 0; while(i < 10) { i++; if(i % 2 == 0) {\n s++; } } return s;", 10, 5, true},
	    {"continue", "local i = 0, s = 0; while(i < 10) { i++; if(i % 3) continue; s += i; } return s;", 10, 18, true},
	    {"empty while body", "local i = 0; while(++i < 5); return i;", 4, 5, true},
	    {"inside a function", "function f(n) { local s = 0; while(n > 0) { s += n; n--; } return s; } return f(6);", 6,
	     21, true},
	    {"inside a class method",
	     "class C { function run(n) { local i = 0; while(i < n) i++; return i; } } return C().run(7);", 7, 7, true},
	    {"inside an anonymous function",
	     "local f = function(n) { local s = 0; foreach(i, v in array(n, 1)) s += i; return s; }; return f(5);", 5, 10,
	     true},
	    {"loop inside a loop head",
	     "local n = 0; while((function() { local k = 0; for(;;) { if(++k == 3) break; } return k; })() > ++n); "
	     "return n;",
	     11, 3, true},
	    {"head over two lines", "local i = 0; while(i\n < 4) i++; return i;", 4, 4, false},
	    {"comment between keyword and head", "local i = 0; while /* ( */ (i < 3) i++; return i;", 3, 3, true},
	    {"keywords in strings and comments",
	     "local s = \"while(true) {}\"; /* for(;;) */ # do\nlocal c = 'f'; // foreach(a in b)\n"
	     "local v = @\"do \"\" while(1)\nfor\"; return s.len() + v.len() + (c == 'f' ? 100 : 0);",
	     0, 131, false},
	};
	for (const LoopCase& testCase : cases)
	{
		SCOPED_TRACE(testCase.szName);
		// The unprepared run checks that the expected result is right and that the case really
		// hides passes.
		ScriptOutcome original = RunScript(testCase.szSource);
		ASSERT_TRUE(original.bRan) << g_strCompileError;
		EXPECT_EQ(testCase.iResult, original.iResult);
		if (testCase.bHiddenPasses)
		{
			// Fails when the unprepared script already reaches the hook once per pass, since such
			// a case would prove nothing. "head over two lines" sets bHiddenPasses false: its head
			// already spans a line break.
			EXPECT_LT(original.iLineEvents, testCase.iPasses) << "case does not exercise a hidden loop pass";
		}

		ScriptOutcome prepared = RunScript(Prepared(testCase.szSource));
		ASSERT_TRUE(prepared.bRan) << g_strCompileError;
		EXPECT_EQ(testCase.iResult, prepared.iResult);
		// GE, not EQ, because the statements outside the loops produce line events too.
		EXPECT_GE(prepared.iLineEvents, testCase.iPasses);
	}
}

// Prepare's exact output. A newline goes right after the closing ')' of a while, for or foreach
// head. After "do" it goes right after the keyword. A do-while's closing head also gets one, which
// is placed before any ';' that follows.
TEST(ScriptSource, OnlyLoopHeadsGainALineBreak)
{
	struct TextCase
	{
		std::string strSource;
		std::string strPrepared;
	};
	// In "while(a)\r\nb" the new '\n' goes before the existing "\r\n", so the line break already
	// in the source is kept as it was. In "do{}while(y);z()" the break comes between ')' and ';',
	// which changes neither statement.
	const TextCase cases[] = {
	    {"", ""},
	    {"local a = 1;\nprint(a);\r\n", "local a = 1;\nprint(a);\r\n"},
	    {"while(a) b();", "while(a)\n b();"},
	    {"for(;;){}", "for(;;)\n{}"},
	    {"foreach(k, v in t) x(v)", "foreach(k, v in t)\n x(v)"},
	    {"do x(); while(y)", "do\n x(); while(y)\n"},
	    {"do{}while(y);z()", "do\n{}while(y)\n;z()"},
	    {"do", "do\n"},
	    {"while(a)\r\nb", "while(a)\n\r\nb"},
	    {"for /* c */ (i;;) x", "for /* c */ (i;;)\n x"},
	    {"while\n(a) b", "while\n(a)\n b"},
	    // Whole tokens only, and member names are not keywords.
	    {"dowhile(a) for_each(b) whiles(c) x.for(d) y . while(e) undo",
	     "dowhile(a) for_each(b) whiles(c) x.for(d) y . while(e) undo"},
	    {"fordo 2do while2(a)", "fordo 2do while2(a)"},
	    // Brackets, strings, chars and comments inside the head.
	    {"while(f(g(1), [2], {a = 3})) x", "while(f(g(1), [2], {a = 3}))\n x"},
	    {"while(s == \")\") x", "while(s == \")\")\n x"},
	    {"while(s == \"\\\")\") x", "while(s == \"\\\")\")\n x"},
	    {"while(c != ')') x", "while(c != ')')\n x"},
	    {"while(c != '\\'' && d == ')') x", "while(c != '\\'' && d == ')')\n x"},
	    {"while(s == @\")\"\"(\") x", "while(s == @\")\"\"(\")\n x"},
	    {"while(@\"\"\"\n)\") x", "while(@\"\"\"\n)\")\n x"},
	    {"while(a /* ) */ ) x", "while(a /* ) */ )\n x"},
	    {"while(a // )\n) x", "while(a // )\n)\n x"},
	    {"while(a # )\n) x", "while(a # )\n)\n x"},
	    {"while(f(function() { for(;;) break; }())) x;", "while(f(function() { for(;;)\n break; }()))\n x;"},
	    // Text that only looks like a loop.
	    {"local s = \"while(1) do\"; /* for(;;) */ // foreach(a in b)\n# do\nlocal v = @\"do\"\"for(;;)\n\";",
	     "local s = \"while(1) do\"; /* for(;;) */ // foreach(a in b)\n# do\nlocal v = @\"do\"\"for(;;)\n\";"},
	    {"while x (y) z", "while x (y) z"},
	    {"while(x] y) z", "while(x] y) z"},
	    // Never closed: nothing to insert, the compiler reports it.
	    {"while(a", "while(a"},
	    {"while(\"a)", "while(\"a)"},
	    {"while(a /* ) x", "while(a /* ) x"},
	    // Stray closers neither crash nor stop later heads from matching.
	    {")]})) while(x) y", ")]})) while(x)\n y"},
	    // Unterminated texts end at the end of the source.
	    {"@", "@"},
	    {"@\"", "@\""},
	    {"\"abc", "\"abc"},
	    {"'", "'"},
	    {"/*", "/*"},
	    {"/* while(x) y", "/* while(x) y"},
	    {"# for(;;) x", "# for(;;) x"},
	    {"x = \"a\\", "x = \"a\\"},
	    // A raw line break ends a plain string (the compiler reports it).
	    {"s = \"a\nwhile(x) y", "s = \"a\nwhile(x)\n y"},
	    // Zero bytes are kept and do not end the scan.
	    {std::string("a\0while(x) y\0", 13), std::string("a\0while(x)\n y\0", 14)},
	    {std::string("\"\0\" do", 6), std::string("\"\0\" do\n", 7)},
	};
	for (const TextCase& testCase : cases)
	{
		CScriptSource source;
		// Every case here must return true, including unterminated strings, comments and heads.
		// Only nesting that is too deep fails; that is covered below.
		ASSERT_TRUE(source.Prepare(testCase.strSource.data(), testCase.strSource.size())) << testCase.strSource;
		EXPECT_EQ(testCase.strPrepared, source.GetText()) << testCase.strSource;
	}
}

TEST(ScriptSource, PrepareStartsAfreshEachTime)
{
	CScriptSource source;
	ASSERT_TRUE(source.Prepare("while(a)\nb\nc", 12));
	ASSERT_TRUE(source.Prepare("x", 1));
	EXPECT_EQ("x", source.GetText());
	EXPECT_EQ(2, source.ToSourceLine(2));
	// A null pointer with a nonzero length is still accepted and gives empty text.
	ASSERT_TRUE(source.Prepare(nullptr, 5));
	EXPECT_EQ("", source.GetText());
}

TEST(ScriptSource, LineMapFollowsInsertedBreaks)
{
	const std::string strSource = "for(;;) x\n/* a\nb */ while(c) d\ne";
	CScriptSource source;
	ASSERT_TRUE(source.Prepare(strSource.data(), strSource.size()));
	ASSERT_EQ("for(;;)\n x\n/* a\nb */ while(c)\n d\ne", source.GetText());
	const long long expectedLines[] = {1, 1, 2, 3, 3, 4};
	for (long long iLine = 1; iLine <= 6; ++iLine)
		EXPECT_EQ(expectedLines[iLine - 1], source.ToSourceLine(iLine)) << iLine;
	// Lines outside the text pass through unchanged.
	EXPECT_EQ(0, source.ToSourceLine(0));
	EXPECT_EQ(40, source.ToSourceLine(40));
	long long iLine = 0, iColumn = 0;
	// For a line outside the text, ToSource also leaves the column unchanged.
	source.ToSource(40, 7, iLine, iColumn);
	EXPECT_EQ(40, iLine);
	EXPECT_EQ(7, iColumn);
}

TEST(ScriptSource, RuntimeErrorLinesMapToTheSource)
{
	const char* sources[] = {
	    "local i = 0; while(i < 3) i++; for(local j = 0; j < 2; j++) i++;\n"
	    "foreach(v in [1, 2]) i += v; do i++ while(i < 20);\n"
	    "local t = {k = 1}; while(i > 0) i--; local f = null;\n"
	    "\n"
	    "if(i == 0) f();\n",

	    "function g() { for(;;) { foreach(v in [1]) throw \"x\"; } }\n"
	    "local i = 0; do i++ while(i < 3); g();\n",

	    "local s = @\"while(1)\n\"; while(s.len() > 0) s = s.slice(1); /* do\n */ for(;;) throw s;",
	};
	const long long expectedLines[] = {5, 1, 3};
	for (size_t i = 0; i < sizeof(sources) / sizeof(sources[0]); ++i)
	{
		SCOPED_TRACE(sources[i]);
		ScriptOutcome original = RunScript(sources[i]);
		ASSERT_TRUE(original.bCompiled);
		ASSERT_FALSE(original.bRan);
		EXPECT_EQ(expectedLines[i], g_iRuntimeErrorLine);

		CScriptSource source;
		// std::string(...).size() is the length up to the terminating zero.
		ASSERT_TRUE(source.Prepare(sources[i], std::string(sources[i]).size()));
		ScriptOutcome prepared = RunScript(source.GetText());
		ASSERT_TRUE(prepared.bCompiled);
		ASSERT_FALSE(prepared.bRan);
		// Checks that the inserted breaks really shift the reported line. Otherwise the mapping
		// check after it would pass by chance.
		EXPECT_NE(expectedLines[i], g_iRuntimeErrorLine) << "case does not move the error line";
		EXPECT_EQ(expectedLines[i], source.ToSourceLine(g_iRuntimeErrorLine));
	}
}

// The prepared text must fail with the same message. ToSource must map its line and column back to
// where the compiler reported the error in the unprepared text.
TEST(ScriptSource, CompileErrorsMapToTheSourcesLineAndColumn)
{
	const char* sources[] = {
	    "while(x) }",
	    "for(;;) local = 3;",
	    "foreach(a in b) { local }",
	    "do x = ; while(1)",
	    "do\n}",
	    "local a = 1;\nwhile(a) a = ;",
	    "local a = 1;\n  for(local i = 0; i < 3; i++) { a++ } $",
	    "while(a) while(b) while(c) x + ",
	    "while(1) x = \"abc",
	    "while(1) x = \"abc\n y",
	    "while(1) /* never closed",
	    "while(1) { x = @\"a\nb\" + } ",
	    // Block comments and verbatim strings spanning lines keep the lexer's
	    // column count running; the error follows a loop head on such a line.
	    "/* multi\nline */ while(1) ) ",
	    "local s = @\"a\nb\"; for(;;) local = 1;",
	    "local s = @\"a\nb\"; for(;;) /* c\nd */ local = 1;",
	    "for(;;) /* c\nd */ local = 1;",
	    "for(;;)\n\tfoo(;",
	    "x <- 1; for(local i = 0; i < 2; i++) for(local j = 0;; j++) foreach(v in w) if(v) { x = 1 + ; }",
	    "while(x) { do y(); while(z) foo ( }",
	};
	for (const char* szSource : sources)
	{
		SCOPED_TRACE(szSource);
		ScriptOutcome original = RunScript(szSource);
		ASSERT_FALSE(original.bCompiled);
		ASSERT_TRUE(g_bCompileError);
		// Copied now because the second RunScript overwrites the compile error globals.
		const std::string strError = g_strCompileError;
		const long long iLine = g_iCompileLine;
		const long long iColumn = g_iCompileColumn;

		CScriptSource source;
		ASSERT_TRUE(source.Prepare(szSource, std::string(szSource).size()));
		ScriptOutcome prepared = RunScript(source.GetText());
		ASSERT_FALSE(prepared.bCompiled);
		ASSERT_TRUE(g_bCompileError);
		EXPECT_EQ(strError, g_strCompileError);
		long long iSourceLine = 0, iSourceColumn = 0;
		source.ToSource(g_iCompileLine, g_iCompileColumn, iSourceLine, iSourceColumn);
		EXPECT_EQ(iLine, iSourceLine);
		EXPECT_EQ(iColumn, iSourceColumn);
	}
}

TEST(ScriptSource, NestingIsBoundedAndReportsTheLine)
{
	struct NestingCase
	{
		const char* szOpen;
		const char* szClose;
	};
	const NestingCase cases[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"(([{", "}]))"}};
	for (const NestingCase& testCase : cases)
	{
		SCOPED_TRACE(testCase.szOpen);
		const size_t sUnit = std::string(testCase.szOpen).size();
		std::string strOpen, strClose;
		// Repeats the unit MAX_NESTING / sUnit times, so every case opens exactly MAX_NESTING
		// brackets. For "(([{" that is 64 units of 4 brackets each.
		for (size_t i = 0; i < CScriptSource::MAX_NESTING / sUnit; ++i)
		{
			strOpen += testCase.szOpen;
			strClose += testCase.szClose;
		}
		const std::string strDeepest = "local a = 1;\n\n" + strOpen + "\n" + strClose;
		CScriptSource source;
		EXPECT_TRUE(source.Prepare(strDeepest.data(), strDeepest.size()));
		EXPECT_EQ(strDeepest, source.GetText());

		const std::string strTooDeep = "local a = 1;\n\n" + strOpen + "\n(\n" + strClose + ")";
		EXPECT_FALSE(source.Prepare(strTooDeep.data(), strTooDeep.size()));
		EXPECT_EQ("brackets nested more than 256 deep", source.GetError());
		EXPECT_EQ(4, source.GetErrorLine());
		// A failed Prepare leaves no text behind.
		EXPECT_EQ("", source.GetText());
	}

	// Depth falls again as brackets close: many shallow groups are fine.
	std::string strWide;
	// 1000 lines, each reaching depth 3 and closing back to 0, so the limit applies to the current
	// depth and not to the total number of brackets.
	for (int i = 0; i < 1000; ++i)
		strWide += "f([{}]);\n";
	CScriptSource source;
	EXPECT_TRUE(source.Prepare(strWide.data(), strWide.size()));

	// Stray closers first do not buy extra depth later.
	std::string strStrayThenDeep(100, ')');
	strStrayThenDeep += std::string(CScriptSource::MAX_NESTING + 1, '(');
	EXPECT_FALSE(source.Prepare(strStrayThenDeep.data(), strStrayThenDeep.size()));
	EXPECT_EQ(1, source.GetErrorLine());
}

// The deepest accepted nesting must still compile: the limit exists so the
// compiler's recursion stays bounded, not to refuse legal scripts.
TEST(ScriptSource, DeepestAcceptedNestingCompilesAndRuns)
{
	std::string strSource = "return ";
	// Exactly MAX_NESTING parentheses around 42: the deepest text Prepare accepts.
	strSource += std::string(CScriptSource::MAX_NESTING, '(') + "42" + std::string(CScriptSource::MAX_NESTING, ')');
	CScriptSource source;
	ASSERT_TRUE(source.Prepare(strSource.data(), strSource.size()));
	ScriptOutcome outcome = RunScript(source.GetText());
	ASSERT_TRUE(outcome.bRan);
	EXPECT_EQ(42, outcome.iResult);
}
