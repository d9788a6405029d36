// Event and command dispatch on their own: order and result rules, and safety
// when handlers are removed, added or unloaded while their event runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CCommands.h"
#include "CEvents.h"

namespace
{
// Distinct fake machine handles; never dereferenced by the registries.
SQVM* Machine(int iIndex)
{
	static char s_machines[4];
	return (SQVM*)&s_machines[iIndex];
}

std::vector<std::string> g_calls;
int g_iLiveHandlers = 0;

class CFakeEventHandler : public CEventHandler
{
public:
	CFakeEventHandler(const std::string& strName, SQVM* pVM, std::function<void(CSquirrelArgument*)> action = nullptr)
	    : m_strName(strName), m_pVM(pVM), m_action(action)
	{
		++g_iLiveHandlers;
	}
	~CFakeEventHandler() override { --g_iLiveHandlers; }

	SQVM* GetScript() const override { return m_pVM; }
	SQObjectPtr GetFunction() const override { return SQObjectPtr(); }
	bool Equals(const CEventHandler* pOther) const override
	{
		const CFakeEventHandler* pFake = dynamic_cast<const CFakeEventHandler*>(pOther);
		return pFake && pFake->m_pVM == m_pVM && pFake->m_strName == m_strName;
	}
	void Call(CSquirrelArguments*, CSquirrelArgument* pReturn) override
	{
		g_calls.push_back(m_strName);
		if (m_action)
			m_action(pReturn);
	}

private:
	std::string m_strName;
	SQVM* m_pVM;
	std::function<void(CSquirrelArgument*)> m_action;
};

class CFakeCommandHandler : public CCommandHandler
{
public:
	CFakeCommandHandler(SQVM* pVM, std::vector<std::vector<std::string>>* pReceived,
	                    std::function<void()> action = nullptr)
	    : m_pVM(pVM), m_pReceived(pReceived), m_action(action)
	{
	}

	SQVM* GetScript() const override { return m_pVM; }
	SQObjectPtr GetFunction() const override { return SQObjectPtr(); }
	bool Equals(const CCommandHandler* pOther) const override { return pOther == this; }
	void Call(CSquirrelArguments* pArguments) override
	{
		std::vector<std::string> arguments;
		for (CSquirrelArgument* pValue : *pArguments)
			arguments.push_back(pValue->GetType() == OT_INTEGER ? std::to_string(pValue->GetInteger())
			                                                    : std::string(pValue->GetString()));
		m_pReceived->push_back(arguments);
		if (m_action)
			m_action();
	}

private:
	SQVM* m_pVM;
	std::vector<std::vector<std::string>>* m_pReceived;
	std::function<void()> m_action;
};

class EventDispatch : public ::testing::Test
{
protected:
	CEvents m_events;

	void SetUp() override { g_calls.clear(); }
};
} // namespace

TEST_F(EventDispatch, HandlersRunInOrderAndTheLastCompletedResultWins)
{
	m_events.Add("onThing",
	             new CFakeEventHandler("a", Machine(0), [](CSquirrelArgument* p) { p->SetString("from a"); }));
	// "b" fails its call: the result stays as "a" left it.
	m_events.Add("onThing", new CFakeEventHandler("b", Machine(1)));
	CSquirrelArgument result = m_events.Call("onThing", nullptr);
	EXPECT_EQ((std::vector<std::string>{"a", "b"}), g_calls);
	EXPECT_STREQ("from a", result.GetString());

	m_events.Add("onThing", new CFakeEventHandler("c", Machine(1), [](CSquirrelArgument* p) { p->SetNull(); }));
	EXPECT_EQ(OT_NULL, m_events.Call("onThing", nullptr).GetType());

	// Without handlers the raiser gets the integer 1; names are case-sensitive.
	CSquirrelArgument none = m_events.Call("onthing", nullptr);
	EXPECT_EQ(OT_INTEGER, none.GetType());
	EXPECT_EQ(1, none.GetInteger());
}

TEST_F(EventDispatch, TheSameRegistrationIsRefusedAndRemovalNeedsTheSameMachine)
{
	CFakeEventHandler* pFirst = new CFakeEventHandler("a", Machine(0));
	ASSERT_TRUE(m_events.Add("onThing", pFirst));
	CFakeEventHandler duplicate("a", Machine(0));
	EXPECT_FALSE(m_events.Add("onThing", &duplicate));

	CFakeEventHandler otherMachine("a", Machine(1));
	EXPECT_FALSE(m_events.Remove("onThing", &otherMachine));
	EXPECT_TRUE(m_events.Remove("onThing", &duplicate));
	EXPECT_FALSE(m_events.Remove("onThing", &duplicate));
	EXPECT_EQ(0u, m_events.count("onThing"));
}

TEST_F(EventDispatch, HandlerRemovingItselfAndTheNextOneDuringDispatch)
{
	int iLiveBefore = g_iLiveHandlers;
	CEvents* pEvents = &m_events;
	m_events.Add("onThing", new CFakeEventHandler("self-remover", Machine(0),
	                                              [pEvents](CSquirrelArgument*)
	                                              {
		                                              CFakeEventHandler me("self-remover", Machine(0));
		                                              CFakeEventHandler next("next", Machine(0));
		                                              pEvents->Remove("onThing", &me);
		                                              pEvents->Remove("onThing", &next);
		                                              // Added meanwhile: runs from the next raise on.
		                                              pEvents->Add("onThing",
		                                                           new CFakeEventHandler("late", Machine(0)));
	                                              }));
	m_events.Add("onThing", new CFakeEventHandler("next", Machine(0)));
	m_events.Add("onThing", new CFakeEventHandler("last", Machine(1)));

	m_events.Call("onThing", nullptr);
	EXPECT_EQ((std::vector<std::string>{"self-remover", "last"}), g_calls);
	// The removed handlers were destroyed once the dispatch had finished.
	EXPECT_EQ(iLiveBefore + 2, g_iLiveHandlers);

	g_calls.clear();
	m_events.Call("onThing", nullptr);
	EXPECT_EQ((std::vector<std::string>{"last", "late"}), g_calls);
}

TEST_F(EventDispatch, UnloadingAScriptDuringDispatchSkipsAllItsHandlers)
{
	// A handler that stops its own resource: every handler of that machine goes,
	// including ones later in this very dispatch.
	CEvents* pEvents = &m_events;
	m_events.Add("onThing",
	             new CFakeEventHandler("stopper", Machine(2),
	                                   [pEvents](CSquirrelArgument*) { pEvents->HandleScriptUnload(Machine(2)); }));
	m_events.Add("onThing", new CFakeEventHandler("other", Machine(1)));
	m_events.Add("onThing", new CFakeEventHandler("same-script", Machine(2)));
	m_events.Add("onOther", new CFakeEventHandler("elsewhere", Machine(2)));

	m_events.Call("onThing", nullptr);
	EXPECT_EQ((std::vector<std::string>{"stopper", "other"}), g_calls);
	EXPECT_EQ(0u, m_events.count("onOther"));
	EXPECT_EQ(1u, m_events["onThing"].size());
}

// Short handler lists are snapshotted on the stack, long ones on the heap: both
// keep the order, skip what a handler removes and leave what it adds for later.
TEST_F(EventDispatch, RemovalsAndAdditionsDuringDispatchOfShortAndLongHandlerLists)
{
	for (int iHandlers : {3, 8, 9, 20})
	{
		SCOPED_TRACE("handlers: " + std::to_string(iHandlers));
		CEvents events;
		CEvents* pEvents = &events;
		std::vector<std::string> expected;
		for (int i = 0; i < iHandlers; i++)
		{
			std::string strName = "h" + std::to_string(i);
			// The second handler removes the last one and adds one more.
			std::function<void(CSquirrelArgument*)> action;
			if (i == 1)
				action = [pEvents, iHandlers](CSquirrelArgument*)
				{
					CFakeEventHandler last("h" + std::to_string(iHandlers - 1), Machine(0));
					pEvents->Remove("onMany", &last);
					pEvents->Add("onMany", new CFakeEventHandler("added", Machine(0)));
				};
			events.Add("onMany", new CFakeEventHandler(strName, Machine(0), action));
			if (i != iHandlers - 1)
				expected.push_back(strName);
		}

		g_calls.clear();
		events.Call("onMany", nullptr);
		EXPECT_EQ(expected, g_calls);
	}
}

TEST_F(EventDispatch, NamesAreMatchedWholeWhetherCTextOrString)
{
	m_events.Add("onThing", new CFakeEventHandler("a", Machine(0)));
	m_events.Add(String(std::string("onThing\0x", 9)), new CFakeEventHandler("with-nul", Machine(0)));

	m_events.Call(String("onThing"), nullptr);
	m_events.Call(String(std::string("onThing\0x", 9)), nullptr);
	m_events.Call("onThin", nullptr);
	m_events.Call("onThingX", nullptr);
	CSquirrelArguments arguments;
	m_events.Call("onThing", &arguments, nullptr);
	EXPECT_EQ((std::vector<std::string>{"a", "with-nul", "a"}), g_calls);
}

// Names are ordered by length, then 8 bytes at a time: names that share their first
// words, differ only in the last byte or in a word that overlaps the one before, are
// shorter than a word or hold NUL bytes each find their own handlers and no others.
TEST_F(EventDispatch, NamesOfEveryLengthFindOnlyTheirOwnHandlers)
{
	const std::vector<std::string> names = {
	    "",
	    "a",
	    "b",
	    "ab",
	    "abc",
	    "abd",
	    "abcd",
	    "abce",
	    "abcde",
	    "bbcde",
	    "abcdefg",
	    "abcdefh",
	    "abcdefgh",
	    "abcdefgi",
	    "bbcdefgh",
	    "abcdefghi",
	    "abcdefghj",
	    "xbcdefghi",
	    "onPlayerChat",
	    "onPlayerChaT",
	    "onPlayerChatX",
	    "abcdefghabcdefgh",
	    "abcdefghabcdefgi",
	    "abcdefghabcdefghX",
	    "abcdefghabcdefgiX",
	    std::string("on\0Thing", 8),
	    std::string("on\0Thinh", 8),
	    std::string("onThing\0", 8),
	};
	for (const std::string& strName : names)
		ASSERT_TRUE(m_events.Add(String(strName), new CFakeEventHandler("[" + strName + "]", Machine(0))));

	for (const std::string& strName : names)
	{
		g_calls.clear();
		m_events.Call(String(strName), nullptr);
		EXPECT_EQ(std::vector<std::string>{"[" + strName + "]"}, g_calls) << "name of " << strName.size() << " bytes";
	}
	for (const char* szUnknown : {"c", "abcf", "abcdefj", "abcdefgj", "abcdefghk", "abcdefghabcdefgj", "onPlayerChar"})
	{
		g_calls.clear();
		m_events.Call(szUnknown, nullptr);
		EXPECT_TRUE(g_calls.empty()) << szUnknown;
	}
}

// A raise is remembered whether the name has handlers or not, and however often it is
// raised: a script adding a handler for it later is not warned about a misspelt name.
TEST_F(EventDispatch, RaisedNamesAreNotWarnedAboutLater)
{
	m_events.Call("onMineAlone", nullptr);

	CFakeEventHandler* pHandler = new CFakeEventHandler("handled", Machine(0));
	ASSERT_TRUE(m_events.Add("onMineHandled", pHandler));
	for (int i = 0; i < 3; ++i)
		m_events.Call("onMineHandled", nullptr);
	CFakeEventHandler same("handled", Machine(0));
	ASSERT_TRUE(m_events.Remove("onMineHandled", &same));
	// Handlers again, then the list emptied again: still remembered.
	ASSERT_TRUE(m_events.Add("onMineHandled", new CFakeEventHandler("again", Machine(1))));
	m_events.Call("onMineHandled", nullptr);
	m_events.HandleScriptUnload(Machine(1));

	EXPECT_FALSE(m_events.IsFirstUnknownName("onMineAlone"));
	EXPECT_FALSE(m_events.IsFirstUnknownName("onMineHandled"));
	EXPECT_FALSE(m_events.IsFirstUnknownName("onPlayerChat"));
	// Never raised: warned about once.
	EXPECT_TRUE(m_events.IsFirstUnknownName("onMineNever"));
	EXPECT_FALSE(m_events.IsFirstUnknownName("onMineNever"));
	EXPECT_EQ((std::vector<std::string>{"handled", "handled", "handled", "again"}), g_calls);
}

TEST_F(EventDispatch, NestedRaisesAreBounded)
{
	CEvents* pEvents = &m_events;
	int iDepth = 0;
	int iDeepest = 0;
	m_events.Add("onLoop", new CFakeEventHandler("looper", Machine(0),
	                                             [&](CSquirrelArgument* pReturn)
	                                             {
		                                             ++iDepth;
		                                             iDeepest = std::max(iDeepest, iDepth);
		                                             pReturn->set(pEvents->Call("onLoop", nullptr));
		                                             --iDepth;
	                                             }));

	CSquirrelArgument result = m_events.Call("onLoop", nullptr);
	EXPECT_EQ(EVENT_MAX_DEPTH, iDeepest);
	// The refused raise answers false, and every level handed that back.
	EXPECT_EQ(OT_BOOL, result.GetType());
	EXPECT_FALSE(result.GetBool());
}

TEST(CommandDispatch, LinesSplitAtTheFirstSpaceIntoSpaceSeparatedTokens)
{
	struct TokenCase
	{
		const char* szLine;
		std::vector<std::string> arguments;
	};
	const TokenCase cases[] = {
	    {"go", {"7"}},
	    {"go ", {"7"}},
	    {"go  first   second", {"7", "first", "second"}},
	    {"go a\tb", {"7", "a\tb"}},
	    {"go   padded   ", {"7", "padded"}},
	    {"go 100%s %n", {"7", "100%s", "%n"}},
	};

	CCommands commands;
	std::vector<std::vector<std::string>> received;
	commands.Add("go", new CFakeCommandHandler(Machine(0), &received));

	for (const TokenCase& testCase : cases)
	{
		received.clear();
		EXPECT_TRUE(commands.HandleCommand(7, testCase.szLine, nullptr)) << testCase.szLine;
		ASSERT_EQ(1u, received.size()) << testCase.szLine;
		EXPECT_EQ(testCase.arguments, received[0]) << testCase.szLine;
	}

	received.clear();
	EXPECT_FALSE(commands.HandleCommand(7, "", nullptr));
	EXPECT_TRUE(commands.HandleCommand(7, "Go", nullptr));
	EXPECT_TRUE(commands.HandleCommand(7, " go", nullptr));
	EXPECT_TRUE(received.empty());
}

TEST(CommandDispatch, HandlersRunInOrderAndSurviveAnUnloadDuringDispatch)
{
	CCommands commands;
	std::vector<std::vector<std::string>> first;
	std::vector<std::vector<std::string>> second;
	std::vector<std::vector<std::string>> third;
	CCommands* pCommands = &commands;
	commands.Add("cmd", new CFakeCommandHandler(Machine(0), &first,
	                                            [pCommands]() { pCommands->HandleScriptUnload(Machine(1)); }));
	commands.Add("cmd", new CFakeCommandHandler(Machine(1), &second));
	commands.Add("cmd", new CFakeCommandHandler(Machine(2), &third));

	EXPECT_TRUE(commands.HandleCommand(1, "cmd x", nullptr));
	EXPECT_EQ(1u, first.size());
	EXPECT_TRUE(second.empty());
	EXPECT_EQ(1u, third.size());
	EXPECT_EQ(2u, commands["cmd"].size());
}
