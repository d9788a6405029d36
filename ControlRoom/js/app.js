// The control room shell: who is signed in, which views their rights allow, the
// navigation between them and the one message bar every failure lands in.
import {api, configure, setCsrf} from './api.js';
import {clear, h} from './dom.js';
import * as login from './views/login.js';
import * as account from './views/account.js';
import * as dashboard from './views/dashboard.js';
import * as players from './views/players.js';
import * as bans from './views/bans.js';
import * as resources from './views/resources.js';
import * as consoleView from './views/console.js';
import * as audit from './views/audit.js';
import * as admins from './views/admins.js';

// Each view: the hash it lives at, its title, and the right without which it is not
// offered. The server checks every request anyway; this only keeps the page honest.
const VIEWS = [
	{path: 'dashboard', title: 'Dashboard', right: 'status.read', view: dashboard},
	{path: 'players', title: 'Players', right: 'players.read', view: players},
	{path: 'bans', title: 'Bans', right: 'bans.read', view: bans},
	{path: 'resources', title: 'Resources', right: 'status.read', view: resources},
	{path: 'console', title: 'Console', right: 'console.read', view: consoleView},
	{path: 'audit', title: 'Audit log', right: 'audit.read', view: audit},
	{path: 'admins', title: 'Admins', right: 'admins.manage', view: admins},
	{path: 'account', title: 'My account', right: null, view: account},
];

const main = document.getElementById('main');
const nav = document.getElementById('nav');
const who = document.getElementById('who');
const logoutButton = document.getElementById('logout');
const messageBox = document.getElementById('message');
const messageText = document.getElementById('message-text');

let me = null; // {name, role, rights[], mustChangePassword, totpEnrolled}
let current = null; // the view module on screen, stopped before the next one starts

export function message(text, kind = 'error') {
	messageText.textContent = text;
	messageBox.className = kind === 'info' ? 'message info' : 'message';
	messageBox.hidden = false;
}
export function clearMessage() {
	messageBox.hidden = true;
	messageText.textContent = '';
}
document.getElementById('message-close').addEventListener('click', clearMessage);

configure({
	error: (text) => message(text),
	signedOut: () => {
		if (me) showLogin('Your session has ended; please log in again.');
	},
});

export function can(right) {
	return !!me && Array.isArray(me.rights) && me.rights.includes(right);
}

// What every view receives: the account, the rights check, the message bar, and a way to
// reload the account after it changed (password, two-factor).
function context() {
	return {
		get me() {
			return me;
		},
		can,
		message,
		clearMessage,
		refreshMe,
		signedIn,
		go,
	};
}

function allowed() {
	return VIEWS.filter((v) => !v.right || can(v.right));
}

function go(path) {
	if (location.hash !== `#/${path}`) location.hash = `#/${path}`;
	else route();
}

function stopCurrent() {
	if (current && typeof current.stop === 'function') current.stop();
	current = null;
}

function renderNav(active) {
	clear(nav);
	for (const v of allowed()) {
		nav.append(h('a', {href: `#/${v.path}`, 'aria-current': v.path === active ? 'page' : null}, v.title));
	}
	nav.hidden = false;
}

function route() {
	if (!me) return;
	clearMessage();
	stopCurrent();
	clear(main);
	if (me.mustChangePassword) {
		nav.hidden = true;
		current = account;
		account.render(main, context(), {forced: true});
		return;
	}
	const wanted = location.hash.replace(/^#\/?/, '');
	const views = allowed();
	const entry = views.find((v) => v.path === wanted) || views[0];
	renderNav(entry.path);
	if (!document.getElementById('server-name').textContent) loadServerName();
	document.title = `${entry.title} · Quorvant control room`;
	current = entry.view;
	entry.view.render(main, context());
	main.focus();
}

async function refreshMe() {
	me = await api('GET', '/api/me', undefined, {quiet: true});
	who.textContent = `${me.name} (${me.role})`;
	logoutButton.hidden = false;
	return me;
}

// Called by the login view once the server accepted the login.
async function signedIn(answer) {
	setCsrf(answer && answer.csrf);
	await refreshMe();
	route();
}

function showLogin(text) {
	stopCurrent();
	me = null;
	setCsrf(null);
	nav.hidden = true;
	logoutButton.hidden = true;
	who.textContent = '';
	document.getElementById('server-name').textContent = '';
	clear(main);
	document.title = 'Log in · Quorvant control room';
	current = login;
	login.render(main, context());
	if (text) message(text, 'info');
}

async function loadServerName() {
	if (!can('status.read')) return;
	try {
		const status = await api('GET', '/api/status', undefined, {quiet: true});
		document.getElementById('server-name').textContent = status.name || '';
	} catch {
		// the dashboard shows the failure where it matters
	}
}

logoutButton.addEventListener('click', async () => {
	try {
		await api('POST', '/api/logout');
	} finally {
		showLogin('You are logged out.');
	}
});

window.addEventListener('hashchange', route);

(async () => {
	try {
		await refreshMe();
		route();
	} catch {
		showLogin();
	}
})();
