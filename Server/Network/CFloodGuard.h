// CFloodGuard: how many chat lines, commands and client events one player may send in one
// window (GetWindowMs, 5 s). A window of a kind opens with the first item of that kind after
// the last window ended; the items beyond the kind's limit in it are dropped. The first drop
// of a window is told apart from the others, so a flood is reported once a window rather
// than once an item. A limit of 0 admits everything. Main thread only.
#pragma once

enum class eFloodKind
{
	Chat,
	Command,
	Event
};

// Items of each kind one player may send in one window; 0 lifts that limit.
struct SFloodLimits
{
	unsigned int uiChatLines;
	unsigned int uiCommands;
	unsigned int uiEvents;
};

class CFloodGuard
{
public:
	enum eVerdict
	{
		FLOOD_ADMIT,
		FLOOD_DROP,      // over the limit; the window's flood was already reported
		FLOOD_DROP_FIRST // the window's first item over the limit: report the flood now
	};

	// Far above what a person types or a client script sends; an item a second over
	// several seconds is already a lot of chat.
	static const unsigned int DEFAULT_CHAT_LINES = 10;
	static const unsigned int DEFAULT_COMMANDS = 20;
	static const unsigned int DEFAULT_EVENTS = 60;
	static const unsigned int WINDOW_MS = 5000;

	static const char* const CHAT_LIMIT_KEY;
	static const char* const COMMAND_LIMIT_KEY;
	static const char* const EVENT_LIMIT_KEY;

	// The limits of the settings "chatfloodlimit", "commandfloodlimit" and
	// "eventfloodlimit", or their defaults.
	static SFloodLimits ReadSettings();
	static SFloodLimits Defaults() { return {DEFAULT_CHAT_LINES, DEFAULT_COMMANDS, DEFAULT_EVENTS}; }
	// WINDOW_MS; a test run may set another (QRVT_TEST_FLOOD_WINDOW_MS).
	static unsigned int GetWindowMs();

	// "chat", "command", "event": the kind as "onPlayerFlood" names it.
	static const char* GetKindName(eFloodKind kind);
	// "chat lines", "commands", "client events": the kind in a log line.
	static const char* GetKindWords(eFloodKind kind);

	CFloodGuard();
	// Starts every kind over with no window open.
	void SetLimits(const SFloodLimits& limits);

	// Counts one item of the kind arriving at uiNow (SharedUtility::GetTime, wraps safely).
	eVerdict Admit(eFloodKind kind, unsigned int uiNow);
	// Items of the kind in its current window, the dropped ones included.
	unsigned int GetCount(eFloodKind kind) const;
	unsigned int GetLimit(eFloodKind kind) const;

private:
	static const unsigned int KIND_COUNT = 3;

	struct SWindow
	{
		unsigned int uiLimit = 0;
		unsigned int uiStart = 0;
		unsigned int uiCount = 0;
		bool bOpen = false;
	};

	SWindow m_windows[KIND_COUNT];
	unsigned int m_uiWindowMs;
};
