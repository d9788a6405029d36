// The members of the script classes in the real server, as the binder registers
// them: what each answers for a live object, an ended one and a receiver of
// another class.
#include <gtest/gtest.h>

#include "NativesTestSupport.h"

namespace
{
class ClassMembersTest : public NativesFixture
{
};
} // namespace

TEST_F(ClassMembersTest, TimerAnswersUntilItIsKilledAndThenLetsGo)
{
	struct Step
	{
		const char* szExpression;
		const char* szResult;
	};
	const Step steps[] = {
	    {"(::t <- timer(function() {}, 1000000, -1)) != null", "true"},
	    {"typeof ::t", "\"timer\""},
	    {"::t.IsActive()", "true"},
	    {"::t.Kill()", "true"},
	    {"::t.IsActive()", "false"},
	    {"::t.Kill()", "false"},
	    // The members take no arguments.
	    {"::t.IsActive(1)", "error: wrong number of parameters"},
	    // A receiver of another class holds no timer.
	    {"timer.IsActive.call(xml(\"other.xml\"))", "false"},
	    {"timer.Kill.call(\"text\")", "false"},
	};
	for (const Step& step : steps)
		EXPECT_EQ(step.szResult, m_server.Eval(step.szExpression)) << step.szExpression;
}

TEST_F(ClassMembersTest, SqliteMembersBeforeAndAfterClose)
{
	const char* cases[][2] = {
	    {"(::db <- sqlite(\"members.db\")) != null", "true"},
	    {"typeof ::db", "\"sqlite\""},
	    {"::db.query(\"CREATE TABLE t (a INTEGER)\")", "{}"},
	    {"::db.query(\"INSERT INTO t VALUES (7)\")", "{}"},
	    {"::db.last_insert_id()", "1"},
	    {"::db.close()", "true"},
	    // Closed: no connection to ask.
	    {"::db.last_insert_id()", "false"},
	    {"::db.close()", "false"},
	    {"::db.last_insert_id(1)", "error: wrong number of parameters"},
	    {"sqlite.close.call(xml(\"other.xml\"))", "false"},
	};
	for (const auto& test : cases)
		EXPECT_EQ(test[1], m_server.Eval(test[0])) << test[0];
}
