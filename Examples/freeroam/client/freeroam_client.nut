// Runs on every player's machine. The server calls "freeroamWelcome" with
// triggerClientEvent when the player has joined.
addEventHandler("freeroamWelcome", function(name, visits)
{
	log("Welcome to freeroam, " + name + " (visit " + visits + ")");
});
