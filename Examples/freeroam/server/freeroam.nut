// Freeroam: everybody spawns, takes a car and drives around.
//
// Start it with "start freeroam" on the server console, or list it in config.xml:
//   <resources><resource>freeroam</resource></resources>
// Settings (announcements, spawn points) are in scriptfiles/freeroam.xml; player data
// is kept in scriptfiles/freeroam.db (SQLite).
//
// Things worth knowing when you change this script:
// - command names include the leading "/";
// - an "onPlayerChat" handler must return 1 to let the line through (no return mutes it);
// - functions that take floats want a decimal point: 720.0, not 720.

const FULL_HEALTH = 720.0;          // the health every player starts with
const VEHICLE_OFFSET = 4.0;         // a new car appears this far from the player (along x)
const MIN_ANNOUNCE_INTERVAL = 1000; // milliseconds

// Per player id: serial, join time, last spawned vehicle.
players <- {};
db <- null;
spawnPoints <- [];
announcements <- [];
announceIndex <- 0;

// --- helpers ---------------------------------------------------------------------

function message(playerId, text)
{
	sendPlayerMessage(playerId, text, 255, 255, 255);
}

function messageAll(text)
{
	sendPlayerMessageToAll(text, 200, 200, 255);
}


// A whole number typed by a player, or null.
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

function parseFloat(text)
{
	if(typeof text != "string")
		return null;
	try
	{
		return text.tofloat();
	}
	catch(e)
	{
		return null;
	}
}

// time() is a millisecond counter cut to 32 bits: it wraps about every 49 days, so a
// difference is taken modulo 2^32.
function elapsedMs(since)
{
	local d = (time() - since) % 4294967296;
	if(d < 0)
		d += 4294967296;
	return d;
}

function formatPlaytime(seconds)
{
	return format("%dh %dm %ds", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

// The xml class finds children by name only: each child found is renamed for a moment so
// that the next findNode reaches the following one, then all get their name back.
function eachChild(doc, parent, name, callback)
{
	local found = [];
	local node = doc.findNode(parent, name);
	while(node)
	{
		found.append(node);
		doc.setNodeName(node, name + "-seen");
		node = doc.findNode(parent, name);
	}
	foreach(n in found)
	{
		doc.setNodeName(n, name);
		callback(n);
	}
}

// --- settings --------------------------------------------------------------------

function loadSettings()
{
	local interval = 300000;
	local doc = xml("freeroam.xml");
	local root = doc.getRootNode();
	if(!root)
	{
		log("[freeroam] scriptfiles/freeroam.xml is missing or broken; using the defaults.");
	}
	else
	{
		local node = doc.findNode(root, "announcements");
		if(node)
		{
			local text = doc.getNodeAttribute(node, "interval");
			local value = parseInt(text);
			if(value != null && value >= MIN_ANNOUNCE_INTERVAL)
				interval = value;
			else if(text != null)
				log("[freeroam] announcements interval must be a whole number of at least " + MIN_ANNOUNCE_INTERVAL + "; using " + interval + ".");
			eachChild(doc, node, "message", function(n) {
				local text = doc.getNodeValue(n);
				if(typeof text == "string" && text.len() > 0)
					announcements.append(text);
			});
		}
		eachChild(doc, root, "spawn", function(n) {
			local x = parseFloat(doc.getNodeAttribute(n, "x"));
			local y = parseFloat(doc.getNodeAttribute(n, "y"));
			local z = parseFloat(doc.getNodeAttribute(n, "z"));
			if(x == null || y == null || z == null)
				log("[freeroam] A spawn point needs x, y and z numbers; one was left out.");
			else
				spawnPoints.append([x, y, z]);
		});
	}
	if(spawnPoints.len() == 0)
		spawnPoints.append([0.0, 0.0, 5.0]);
	return interval;
}

function announce()
{
	if(announcements.len() == 0 || getPlayerCount() == 0)
		return;
	messageAll(announcements[announceIndex % announcements.len()]);
	announceIndex = (announceIndex + 1) % announcements.len();
}

// --- player data (SQLite) --------------------------------------------------------

function openDatabase()
{
	db = sqlite("freeroam.db");
	local ok = db.query("CREATE TABLE IF NOT EXISTS players (serial TEXT PRIMARY KEY, name TEXT NOT NULL, visits INTEGER NOT NULL DEFAULT 0, playtime INTEGER NOT NULL DEFAULT 0, lastseen TEXT)");
	if(ok == false)
		log("[freeroam] Could not open scriptfiles/freeroam.db; player data will not be saved.");
}

// Returns the stored row (visits already counted) as a table.
function loadPlayer(serial, name)
{
	local rows = db.query("SELECT visits, playtime FROM players WHERE serial = ?", serial);
	if(rows && rows.len() > 0)
	{
		local row = rows[1];
		db.query("UPDATE players SET name = ?, visits = visits + 1 WHERE serial = ?", name, serial);
		return { visits = row.visits + 1, playtime = row.playtime };
	}
	db.query("INSERT INTO players (serial, name, visits, playtime) VALUES (?, ?, 1, 0)", serial, name);
	return { visits = 1, playtime = 0 };
}

function savePlaytime(playerId)
{
	if(!(playerId in players))
		return;
	local data = players[playerId];
	local seconds = elapsedMs(data.joined) / 1000;
	db.query("UPDATE players SET playtime = playtime + ?, lastseen = datetime('now') WHERE serial = ?", seconds, data.serial);
	log("[freeroam] Saved " + seconds + " s of playtime for " + data.name + ".");
}

function destroyOwnVehicle(playerId)
{
	local data = players[playerId];
	if(data.vehicle != INVALID_ENTITY_ID)
	{
		destroyVehicle(data.vehicle);
		data.vehicle = INVALID_ENTITY_ID;
	}
}

// --- events ----------------------------------------------------------------------

addEventHandler("onPlayerConnect", function(playerId, name, address, serial)
{
	local stored = loadPlayer(serial, name);
	players[playerId] <- { serial = serial, name = name, joined = time(), vehicle = INVALID_ENTITY_ID };
	messageAll("* " + name + " joined the server.");
	if(stored.visits > 1)
		message(playerId, "Welcome back, " + name + ". Visit " + stored.visits + ", playtime " + formatPlaytime(stored.playtime) + ".");
	else
		message(playerId, "Welcome, " + name + ". Type /veh <model>, /heal or /pos.");
	triggerClientEvent(playerId, "freeroamWelcome", name, stored.visits);
});

addEventHandler("onPlayerDisconnect", function(playerId, reason)
{
	if(!(playerId in players))
		return;
	savePlaytime(playerId);
	destroyOwnVehicle(playerId);
	messageAll("* " + players[playerId].name + " left the server (" + reason + ").");
	delete players[playerId];
});

addEventHandler("onPlayerSpawn", function(playerId)
{
	local point = spawnPoints[rand() % spawnPoints.len()];
	setPlayerPosition(playerId, point[0], point[1], point[2]);
	givePlayerWeapon(playerId, 2, 100); // weapon 2 of the host game, 100 rounds
	message(playerId, "You spawned. Have fun!");
});

addEventHandler("onPlayerDeath", function(playerId, killerId)
{
	local name = getPlayerName(playerId);
	if(killerId != INVALID_ENTITY_ID && isPlayerConnected(killerId))
		messageAll("* " + name + " was killed by " + getPlayerName(killerId) + ".");
	else
		messageAll("* " + name + " died.");
});

addEventHandler("onPlayerChat", function(playerId, text)
{
	// 1 lets the line be logged and relayed; anything else (even no return) mutes it.
	return 1;
});

addEventHandler("onScriptExit", function()
{
	// The server is stopping or the resource is: keep everybody's playtime. The cars
	// would go with the resource anyway; taking them here keeps the table in step.
	foreach(playerId, data in players)
	{
		savePlaytime(playerId);
		destroyOwnVehicle(playerId);
	}
	players.clear();
	db.close();
});

// --- commands --------------------------------------------------------------------

addCommandHandler("/veh", function(playerId, ...)
{
	local model = vargv.len() > 0 ? parseInt(vargv[0]) : null;
	if(model == null)
	{
		message(playerId, "Usage: /veh <model number>");
		return;
	}
	destroyOwnVehicle(playerId);
	local pos = getPlayerPosition(playerId);
	local rot = getPlayerRotation(playerId);
	local vehicleId = createVehicle(model, pos[0] + VEHICLE_OFFSET, pos[1], pos[2], 0.0, 0.0, rot[2]);
	if(vehicleId == INVALID_ENTITY_ID)
	{
		message(playerId, "No vehicle could be created: the server is full of them.");
		return;
	}
	players[playerId].vehicle = vehicleId;
	message(playerId, "Vehicle " + vehicleId + " (model " + model + ") is next to you.");
});

addCommandHandler("/heal", function(playerId, ...)
{
	setPlayerHealth(playerId, FULL_HEALTH);
	message(playerId, "You have been healed.");
});

addCommandHandler("/pos", function(playerId, ...)
{
	local pos = getPlayerPosition(playerId);
	message(playerId, format("Position: %.2f, %.2f, %.2f", pos[0], pos[1], pos[2]));
});

// --- start -----------------------------------------------------------------------

openDatabase();
local interval = loadSettings();
// Players already on the server when the resource starts (a restart) count from now.
for(local id = 0; id < MAX_PLAYERS; ++id)
{
	if(isPlayerConnected(id))
		players[id] <- { serial = getPlayerSerial(id), name = getPlayerName(id), joined = time(), vehicle = INVALID_ENTITY_ID };
}
announcer <- timer(announce, interval, -1);
setGameModeText("Freeroam");
log("[freeroam] Started: " + spawnPoints.len() + " spawn points, " + announcements.len() + " announcements every " + (interval / 1000) + " s.");
