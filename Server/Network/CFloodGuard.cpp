/*
 * Counts one player's chat lines, commands and client events in fixed windows, one per kind, and
 * tells Admit's caller whether to pass an item, drop it, or drop it and report the flood. The
 * window length is read once for the whole process; the limits come from settings or defaults, and
 * setting them starts every window over.
 */
#include "Network/CFloodGuard.h"

#include "CSettings.h"
#include "TestLimits.h"

const char* const CFloodGuard::CHAT_LIMIT_KEY = "chatfloodlimit";
const char* const CFloodGuard::COMMAND_LIMIT_KEY = "commandfloodlimit";
const char* const CFloodGuard::EVENT_LIMIT_KEY = "eventfloodlimit";

namespace
{
// Tests lengthen the window too (up to this), so that a burst sent on a busy machine still
// falls within one window; a longer window only admits fewer items, never more.
const unsigned long LONGEST_TEST_WINDOW_MS = 600000;

unsigned int LimitSetting(const char* szKey, unsigned int uiDefault)
{
	int iValue = CSettings::GetInteger(szKey, (int)uiDefault);
	// A negative setting falls back to the default rather than wrapping to a huge unsigned limit;
	// 0 stays 0 and lifts the limit.
	return iValue < 0 ? uiDefault : (unsigned int)iValue;
}
} // namespace

SFloodLimits CFloodGuard::ReadSettings()
{
	return {LimitSetting(CHAT_LIMIT_KEY, DEFAULT_CHAT_LINES), LimitSetting(COMMAND_LIMIT_KEY, DEFAULT_COMMANDS),
	        LimitSetting(EVENT_LIMIT_KEY, DEFAULT_EVENTS)};
}

unsigned int CFloodGuard::GetWindowMs()
{
	// A function-local static: the window length is fixed at the first call and shared by every
	// guard afterwards.
	static const unsigned int s_uiWindowMs =
	    (unsigned int)TestLimit("FLOOD_WINDOW_MS", WINDOW_MS, LONGEST_TEST_WINDOW_MS);
	return s_uiWindowMs;
}

const char* CFloodGuard::GetKindName(eFloodKind kind)
{
	switch (kind)
	{
		case eFloodKind::Chat:
			return "chat";
		case eFloodKind::Command:
			return "command";
		case eFloodKind::Event:
			return "event";
	}
	// Reached only by a value outside the three kinds; the empty text keeps callers from receiving
	// a null pointer.
	return "";
}

const char* CFloodGuard::GetKindWords(eFloodKind kind)
{
	switch (kind)
	{
		case eFloodKind::Chat:
			return "chat lines";
		case eFloodKind::Command:
			return "commands";
		case eFloodKind::Event:
			return "client events";
	}
	return "";
}

CFloodGuard::CFloodGuard() : m_uiWindowMs(GetWindowMs())
{
	SetLimits(Defaults());
}

void CFloodGuard::SetLimits(const SFloodLimits& limits)
{
	// The order must match eFloodKind, because Admit indexes m_windows with the kind's value.
	const unsigned int limitOf[KIND_COUNT] = {limits.uiChatLines, limits.uiCommands, limits.uiEvents};
	for (unsigned int i = 0; i < KIND_COUNT; i++)
	{
		// Resetting to SWindow clears bOpen, so the next item of each kind opens a fresh window.
		m_windows[i] = SWindow();
		m_windows[i].uiLimit = limitOf[i];
	}
}

CFloodGuard::eVerdict CFloodGuard::Admit(eFloodKind kind, unsigned int uiNow)
{
	SWindow& window = m_windows[(unsigned int)kind];
	if (window.uiLimit == 0)
		return FLOOD_ADMIT;
	// The unsigned difference stays right across a wrap of the clock: a start at 0xFFFFFF00 and a
	// now of 0x100 give 512 ms.
	if (!window.bOpen || uiNow - window.uiStart >= m_uiWindowMs)
	{
		window.bOpen = true;
		window.uiStart = uiNow;
		window.uiCount = 0;
	}
	// Saturating keeps an endless flood from wrapping the count back under the limit.
	if (window.uiCount < 0xFFFFFFFFu)
		window.uiCount++;
	if (window.uiCount <= window.uiLimit)
		return FLOOD_ADMIT;
	// With a limit of 10, items 1 to 10 are admitted, the 11th returns FLOOD_DROP_FIRST and items
	// from the 12th on return FLOOD_DROP until the window ends.
	return window.uiCount == window.uiLimit + 1 ? FLOOD_DROP_FIRST : FLOOD_DROP;
}

unsigned int CFloodGuard::GetCount(eFloodKind kind) const
{
	return m_windows[(unsigned int)kind].uiCount;
}

unsigned int CFloodGuard::GetLimit(eFloodKind kind) const
{
	return m_windows[(unsigned int)kind].uiLimit;
}
