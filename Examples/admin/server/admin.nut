// Admin: kick, ban and look up players, for the players listed as admins.
//
// Admins are recognised by their serial (what their client sends when it joins), listed in
// scriptfiles/admins.xml:
//   <admins><admin serial="0A1B2C3D" name="Alice" /></admins>
// In the game (admins only):
//   /kick <id> [reason]                 /ban <id|serial> <minutes> [reason] (0 minutes: for ever)
//   /unban <serial>                     /players
//   /whowas [part of a nick]
// On the server console:
//   admins                              addadmin <serial> [name]
//   removeadmin <serial>                whowas [part of a nick]
// (The console's own kick, ban, unban and players commands do the rest there.)
//
// Bans go to the server's bans.xml, so they hold after a restart and for every resource.

const ADMIN_FILE = "admins.xml";
// Ban times are 32-bit millisecond counts: the longest timed ban is 71582 minutes (49 days).
const MAX_BAN_MINUTES = 71582;

admins <- {};         // serial -> name
refusalLogged <- {};  // player id -> time() of the last refused command written to the log
// False when the admin file exists but could not be read: then it is never overwritten.
adminFileWritable <- true;

// --- helpers ---------------------------------------------------------------------

function message(playerId, text)
{
	sendPlayerMessage(playerId, text, 255, 200, 100);
}

// Where a command came from: a player gets a chat line, the console a log line.
function reply(playerId, text)
{
	if(playerId == ENTITY_ID_CONSOLE)
		log("[admin] " + text);
	else
		message(playerId, text);
}

function parseInt(text)
{
	if(typeof text != "string" || text.len() == 0 || text.len() > 9)
		return null;
	foreach(c in text)
	{
		if(c < '0' || c > '9')
			return null;
	}
	return text.tointeger();
}

// Words from index "from" on, joined again (command arguments come split at spaces).
function joinWords(words, from)
{
	local text = "";
	for(local i = from; i < words.len(); ++i)
		text += (i > from ? " " : "") + words[i];
	return text;
}

// time() is a millisecond counter cut to 32 bits; differences are taken modulo 2^32.
function elapsedMs(since)
{
	local d = (time() - since) % 4294967296;
	if(d < 0)
		d += 4294967296;
	return d;
}

// The file as the server opens it: xml("admins.xml") reads it from this resource's scriptfiles.
function adminFilePath()
{
	local server = SCRIPT_PATH.find("/server/");
	return (server == null ? "" : SCRIPT_PATH.slice(0, server)) + "/scriptfiles/" + ADMIN_FILE;
}

function fileExists(path)
{
	try
	{
		file(path, "r").close();
		return true;
	}
	catch(e)
	{
		return false;
	}
}

function isAdmin(playerId)
{
	return isPlayerConnected(playerId) && (getPlayerSerial(playerId) in admins);
}

function adminName(playerId)
{
	return playerId == ENTITY_ID_CONSOLE ? "Console" : getPlayerName(playerId);
}

// Calls back with each child element of that name, in document order.
function eachChild(doc, parent, name, callback)
{
	foreach(node in doc.getChildNodes(parent))
	{
		if(doc.getNodeName(node) == name)
			callback(node);
	}
}

// --- the admin list --------------------------------------------------------------

function loadAdmins()
{
	admins.clear();
	local doc = xml(ADMIN_FILE);
	local root = doc.getRootNode();
	if(!root)
	{
		if(fileExists(adminFilePath()))
		{
			adminFileWritable = false;
			log("[admin] " + adminFilePath() + " could not be read (not well-formed XML?): no admins, and the console will not change the file. Fix it and restart the resource.");
		}
		else
		{
			log("[admin] " + adminFilePath() + " does not exist: no admins. Use addadmin <serial> on the console.");
		}
		return;
	}
	eachChild(doc, root, "admin", function(node) {
		local serial = doc.getNodeAttribute(node, "serial");
		local name = doc.getNodeAttribute(node, "name");
		if(typeof serial != "string" || serial.len() == 0)
		{
			log("[admin] An <admin> element without a serial was left out.");
			return;
		}
		admins[serial] <- typeof name == "string" ? name : "";
	});
}

// Rewrites the <admin> elements of the file from the list; comments and anything else
// the owner wrote in the file stay.
function saveAdmins()
{
	local doc = xml(ADMIN_FILE);
	local root = doc.getRootNode();
	if(root)
		eachChild(doc, root, "admin", @(node) doc.removeNode(node));
	else
		root = doc.createRootNode("admins");
	foreach(serial, name in admins)
	{
		local node = doc.createNode(root, "admin");
		doc.setNodeAttribute(node, "serial", serial);
		doc.setNodeAttribute(node, "name", name);
	}
	if(!doc.save())
		log("[admin] Could not write scriptfiles/" + ADMIN_FILE + ".");
}

// --- actions shared by the chat commands and the console -------------------------

function doKick(by, targetText, reason)
{
	local target = parseInt(targetText);
	if(target == null || !isPlayerConnected(target))
	{
		reply(by, "No player with id " + targetText + ".");
		return;
	}
	local name = getPlayerName(target);
	local text = "* " + name + " was kicked by " + adminName(by) + (reason.len() > 0 ? ": " + reason : ".");
	sendPlayerMessageToAll(text, 255, 100, 100);
	kickPlayer(target);
	log("[admin] " + text);
}

function doBan(by, targetText, minutesText, reason)
{
	local minutes = parseInt(minutesText);
	if(minutes == null || minutes > MAX_BAN_MINUTES)
	{
		reply(by, "Minutes must be a whole number from 0 (for ever) to " + MAX_BAN_MINUTES + ".");
		return;
	}
	local duration = minutes == 0 ? UNBAN_NEVER : minutes * 60000;
	local howLong = minutes == 0 ? "for ever" : "for " + minutes + " minutes";
	if(reason.len() == 0)
		reason = "no reason given";

	// A connected player's id, otherwise a serial (of somebody who left, see /whowas).
	local target = parseInt(targetText);
	local ok;
	local who;
	if(target != null && isPlayerConnected(target))
	{
		who = getPlayerName(target) + " (" + getPlayerSerial(target) + ")";
		sendPlayerMessageToAll("* " + getPlayerName(target) + " was banned by " + adminName(by) + " " + howLong + ": " + reason, 255, 100, 100);
		ok = banPlayer(target, by, duration, reason);
	}
	else
	{
		who = "serial " + targetText;
		ok = banSerial(targetText, by, duration, reason);
	}
	if(ok)
	{
		reply(by, "Banned " + who + " " + howLong + ".");
		log("[admin] " + adminName(by) + " banned " + who + " " + howLong + ": " + reason);
	}
	else
	{
		reply(by, "Could not ban " + who + ": already banned?");
	}
}

function doUnban(by, serial)
{
	if(unbanSerial(serial))
	{
		reply(by, "Unbanned serial " + serial + ".");
		log("[admin] " + adminName(by) + " unbanned serial " + serial + ".");
	}
	else
	{
		reply(by, "Serial " + serial + " is not banned.");
	}
}

function doPlayers(by)
{
	reply(by, getPlayerCount() + " of " + getMaxPlayers() + " players:");
	for(local id = 0; id < MAX_PLAYERS; ++id)
	{
		if(isPlayerConnected(id))
			reply(by, format("%d %s ping %d serial %s%s", id, getPlayerName(id), getPlayerPing(id), getPlayerSerial(id), isAdmin(id) ? " (admin)" : ""));
	}
}

function doWhoWas(by, part)
{
	local needle = part.tolower();
	local shown = 0;
	foreach(entry in getWhoWas())
	{
		if(needle.len() > 0 && entry.name.tolower().find(needle) == null)
			continue;
		reply(by, format("%s serial %s from %s, left %d min ago", entry.name, entry.serial, entry.ip, elapsedMs(entry.time) / 60000));
		++shown;
	}
	if(shown == 0)
		reply(by, "Nobody" + (needle.len() > 0 ? " matching '" + part + "'" : "") + " has left recently.");
}

// --- chat commands (admins only) -------------------------------------------------

// Wraps a command so that only admins reach it; the rest are told so.
function adminCommand(name, usage, minWords, action)
{
	addCommandHandler(name, function(playerId, ...) {
		if(!isAdmin(playerId))
		{
			message(playerId, "You are not an admin.");
			// Once a minute per player at most, so nobody can fill the log by repeating it.
			if(!(playerId in refusalLogged) || elapsedMs(refusalLogged[playerId]) >= 60000)
			{
				log("[admin] " + getPlayerName(playerId) + " (" + getPlayerSerial(playerId) + ") tried " + name + " without being an admin.");
				refusalLogged[playerId] <- time();
			}
			return;
		}
		if(vargv.len() < minWords)
		{
			message(playerId, "Usage: " + name + " " + usage);
			return;
		}
		action(playerId, vargv);
	});
}

adminCommand("/kick", "<id> [reason]", 1, function(playerId, words) {
	doKick(playerId, words[0], joinWords(words, 1));
});
adminCommand("/ban", "<id|serial> <minutes> [reason]", 2, function(playerId, words) {
	doBan(playerId, words[0], words[1], joinWords(words, 2));
});
adminCommand("/unban", "<serial>", 1, function(playerId, words) {
	doUnban(playerId, words[0]);
});
adminCommand("/players", "", 0, function(playerId, words) {
	doPlayers(playerId);
});
adminCommand("/whowas", "[part of a nick]", 0, function(playerId, words) {
	doWhoWas(playerId, joinWords(words, 0));
});

addEventHandler("onPlayerDisconnect", function(playerId, reason)
{
	if(playerId in refusalLogged)
		delete refusalLogged[playerId];
});

// --- console commands ------------------------------------------------------------

addEventHandler("onConsoleInput", function(command, rest)
{
	local words = [];
	foreach(word in split(rest, " "))
	{
		// split keeps the empty words between two spaces; commands ignore them.
		if(word.len() > 0)
			words.append(word);
	}
	if(command == "admins")
	{
		if(admins.len() == 0)
			log("[admin] No admins. Add one with addadmin <serial> [name].");
		foreach(serial, name in admins)
			log("[admin] " + serial + (name.len() > 0 ? " (" + name + ")" : ""));
	}
	else if((command == "addadmin" || command == "removeadmin") && !adminFileWritable)
	{
		log("[admin] " + adminFilePath() + " could not be read at start; fix it and restart the resource before changing admins.");
	}
	else if(command == "addadmin")
	{
		if(words.len() < 1)
		{
			log("[admin] Usage: addadmin <serial> [name]");
			return;
		}
		admins[words[0]] <- joinWords(words, 1);
		saveAdmins();
		log("[admin] " + words[0] + " is an admin now.");
	}
	else if(command == "removeadmin")
	{
		if(words.len() < 1 || !(words[0] in admins))
		{
			log("[admin] Usage: removeadmin <serial of an admin>");
			return;
		}
		delete admins[words[0]];
		saveAdmins();
		log("[admin] " + words[0] + " is no longer an admin.");
	}
	else if(command == "whowas")
	{
		doWhoWas(ENTITY_ID_CONSOLE, joinWords(words, 0));
	}
});

// --- start -----------------------------------------------------------------------

loadAdmins();
log("[admin] Started with " + admins.len() + " admins.");
