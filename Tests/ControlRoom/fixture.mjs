// The browser tests' fixture: the real qrvt-server in a temporary directory on free
// loopback ports with admin accounts, headless Debian chromium driven by playwright-core,
// the RakNet bot (qrvt-testclient) as a player, screenshots as artefacts, and TOTP codes.
// Every process started here is stopped when the test ends, and killed when the test
// process exits for any other reason.
import {spawn, spawnSync} from 'node:child_process';
import {createHmac} from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');
export const SERVER_BIN = process.env.QRVT_SERVER_BIN || path.join(sourceDir, 'build/server/qrvt-server');
export const TESTCLIENT_BIN = process.env.QRVT_TESTCLIENT_BIN || path.join(sourceDir, 'build/tools/qrvt-testclient');
export const ARTEFACTS = process.env.QRVT_ARTEFACTS || path.join(sourceDir, 'build/Testing/controlroom');
export const BROWSER = process.env.QRVT_CHROMIUM || '/usr/bin/chromium';
// Generous bound for anything to appear: the machine may be busy with other work.
export const WAIT_MS = 30000;

// Failure screenshots of an earlier run would read as this run's.
if (fs.existsSync(ARTEFACTS))
	for (const file of fs.readdirSync(ARTEFACTS)) if (file.startsWith('failed-')) fs.rmSync(path.join(ARTEFACTS, file));

const children = new Set();
process.on('exit', () => {
	for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM'])
	process.on(signal, () => process.exit(1));

function track(child) {
	children.add(child);
	child.on('exit', () => children.delete(child));
	return child;
}

async function canBind(type, port) {
	return new Promise((resolve) => {
		if (type === 'udp') {
			const socket = dgram.createSocket('udp4');
			socket.once('error', () => resolve(false));
			socket.bind(port, '127.0.0.1', () => socket.close(() => resolve(true)));
		} else {
			const server = net.createServer();
			server.once('error', () => resolve(false));
			server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
		}
	});
}

// A game port whose neighbours are free too: game (UDP), query (UDP +1), web (TCP +1),
// admin (TCP +2). Below the kernel's ephemeral range, away from the default 27015.
async function freePorts() {
	for (let attempt = 0; attempt < 500; attempt++) {
		const port = 12000 + Math.floor(Math.random() * 19990);
		if (port >= 27013 && port <= 27016) continue;
		if ((await canBind('udp', port)) && (await canBind('udp', port + 1)) &&
			(await canBind('tcp', port + 1)) && (await canBind('tcp', port + 2)))
			return port;
	}
	throw new Error('no free loopback ports');
}

export function delay(ms) {
	return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls check() until it returns something truthy; fails with what was waited for.
export async function waitFor(what, check, timeoutMs = WAIT_MS) {
	const end = Date.now() + timeoutMs;
	for (;;) {
		const value = await check();
		if (value) return value;
		if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
		await delay(100);
	}
}

// startServer({accounts: [['owner', 'owner']], scripts: {name: source}, settings: {}})
// -> a running server with an admin account per entry and its one-time passwords.
// Its output is saved as <name>-server.log beside the screenshots when it stops.
export async function startServer({name = 'server', accounts = [['owner', 'owner']], scripts = {}, settings = {}} = {}) {
	const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrvt-controlroom-'));
	const port = await freePorts();
	const adminPort = port + 2;
	// The server finds its files beside its executable: a copy of it, with the page.
	const binary = path.join(dir, 'qrvt-server');
	fs.copyFileSync(SERVER_BIN, binary);
	fs.chmodSync(binary, 0o755);
	fs.cpSync(path.join(path.dirname(SERVER_BIN), 'controlroom'), path.join(dir, 'controlroom'), {recursive: true});
	for (const [name, source] of Object.entries(scripts)) {
		fs.mkdirSync(path.join(dir, 'resources', name, 'server'), {recursive: true});
		fs.writeFileSync(path.join(dir, 'resources', name, 'meta.xml'), '<meta><script type="server">main.nut</script></meta>');
		fs.writeFileSync(path.join(dir, 'resources', name, 'server', 'main.nut'), source);
	}
	const all = {hostname: 'Test Server', port, serverip: '127.0.0.1', maxplayers: 16, adminlisten: `127.0.0.1:${adminPort}`, ...settings};
	const config = ['<settings>']
		.concat(Object.entries(all).map(([key, value]) => `\t<${key}>${value}</${key}>`))
		.concat(['\t<resources>'], Object.keys(scripts).map((name) => `\t\t<resource>${name}</resource>`), ['\t</resources>', '</settings>', '']);
	fs.writeFileSync(path.join(dir, 'config.xml'), config.join('\n'));

	const passwords = {};
	for (const [name, role] of accounts) {
		const made = spawnSync(binary, ['admin', 'add', name, role], {cwd: dir, encoding: 'utf8', timeout: WAIT_MS});
		const found = /one-time password: (\S+)\s*$/m.exec(made.stdout || '');
		if (made.status !== 0 || !found)
			throw new Error(`admin add ${name} ${role} failed (${made.status}): ${made.stdout}${made.stderr}`);
		passwords[name] = found[1];
	}

	const child = track(spawn(binary, [], {cwd: dir, stdio: ['pipe', 'pipe', 'pipe']}));
	let output = '';
	child.stdout.setEncoding('utf8').on('data', (text) => (output += text));
	child.stderr.setEncoding('utf8').on('data', (text) => (output += text));
	const exited = new Promise((resolve) => child.on('exit', resolve));

	const server = {
		dir,
		port,
		adminPort,
		url: `http://127.0.0.1:${adminPort}/`,
		passwords,
		output: () => output,
		waitForOutput: (text, from = 0, timeoutMs = WAIT_MS) =>
			waitFor(`"${text}" in the server output`, () => output.indexOf(text, from) >= 0, timeoutMs),
		send: (line) => child.stdin.write(`${line}\n`),
		async stop() {
			if (child.exitCode === null && child.signalCode === null) {
				child.stdin.end('quit\n');
				const done = await Promise.race([exited.then(() => true), delay(WAIT_MS).then(() => false)]);
				if (!done) {
					child.kill('SIGKILL');
					await exited;
				}
			}
			fs.mkdirSync(ARTEFACTS, {recursive: true});
			fs.writeFileSync(path.join(ARTEFACTS, `${name}-server.log`), output);
			if (!process.env.QRVT_KEEP_DIRS) fs.rmSync(dir, {recursive: true, force: true});
		},
	};
	try {
		await server.waitForOutput('Successfully loaded ');
		await waitFor(`the admin listener on ${adminPort}`, async () => {
			if (child.exitCode !== null) throw new Error(`the server exited: ${output}`);
			try {
				return (await fetch(server.url)).ok;
			} catch {
				return false;
			}
		});
	} catch (error) {
		await server.stop();
		throw new Error(`${error.message}\n--- server output ---\n${output}`);
	}
	return server;
}

// The bot joins as a player and follows the steps (see qrvt-testclient's usage).
export function startClient(server, steps, {nick = 'Visitor', serial = 'TESTSERIAL'} = {}) {
	const child = track(spawn(TESTCLIENT_BIN,
		[`127.0.0.1:${server.port}`, '-nick', nick, '-serial', serial, '-timeout', String(WAIT_MS * 2), ...steps],
		{stdio: ['ignore', 'pipe', 'pipe']}));
	let output = '';
	child.stdout.setEncoding('utf8').on('data', (text) => (output += text));
	child.stderr.setEncoding('utf8').on('data', (text) => (output += text));
	const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
	return {
		output: () => output,
		exited,
		waitForOutput: (text) => waitFor(`"${text}" from the test client`, () => output.includes(text)),
		async stop() {
			if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
			await Promise.race([exited, delay(5000).then(() => child.kill('SIGKILL'))]);
		},
	};
}

export async function launchBrowser() {
	return chromium.launch({
		executablePath: BROWSER,
		args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
			'--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
	});
}

// A fresh page that fails the test on any script error of the page.
export async function newPage(browser, {width = 1100, height = 800} = {}) {
	const context = await browser.newContext({viewport: {width, height}});
	const page = await context.newPage();
	page.errors = [];
	page.on('pageerror', (error) => page.errors.push(error.message));
	page.on('console', (message) => {
		// 401 and 403 are answers the page expects (logged out, a right it lacks) and shows.
		if (message.type() === 'error' && !/status of 40[13]/.test(message.text()))
			page.errors.push(`${message.text()} (${message.location().url})`);
	});
	return page;
}

// Runs the steps of a test; on failure saves what the page showed as failed-<name>.png.
export async function showing(page, name, steps) {
	try {
		await steps();
	} catch (error) {
		await screenshot(page, `failed-${name}`).catch(() => {});
		throw error;
	}
}

export async function screenshot(page, name) {
	fs.mkdirSync(ARTEFACTS, {recursive: true});
	const file = path.join(ARTEFACTS, `${name}.png`);
	await page.screenshot({path: file});
	return file;
}

// Logs in through the form; a first login (one-time password) chooses newPassword.
export async function logIn(page, server, name, {password, newPassword, code} = {}) {
	await page.goto(server.url);
	await page.fill('#login-name', name);
	await page.fill('#login-password', password || server.passwords[name]);
	if (code) await page.fill('#login-code', code);
	await page.click('form[aria-label="Log in"] button[type=submit]');
	if (newPassword) {
		await page.waitForSelector('#pw-new');
		await page.fill('#pw-old', password || server.passwords[name]);
		await page.fill('#pw-new', newPassword);
		await page.fill('#pw-again', newPassword);
		await page.click('form[aria-label="Change password"] button[type=submit]');
		server.passwords[name] = newPassword;
	}
	await page.waitForSelector('#nav:not([hidden])');
}

// RFC 6238 TOTP, HMAC-SHA1, 30 s steps, 6 digits, from a base32 secret.
export function totp(secret, unixSeconds = Date.now() / 1000) {
	const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
	let bits = '';
	for (const c of secret.replace(/=+$/, '').toUpperCase()) {
		const v = alphabet.indexOf(c);
		if (v < 0) throw new Error(`not base32: ${secret}`);
		bits += v.toString(2).padStart(5, '0');
	}
	const key = Buffer.alloc(Math.floor(bits.length / 8));
	for (let i = 0; i < key.length; i++) key[i] = parseInt(bits.slice(i * 8, i * 8 + 8), 2);
	const counter = Buffer.alloc(8);
	counter.writeBigUInt64BE(BigInt(Math.floor(unixSeconds / 30)));
	const mac = createHmac('sha1', key).update(counter).digest();
	const offset = mac[mac.length - 1] & 0x0f;
	const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1000000;
	return String(value).padStart(6, '0');
}

// Calls the API from inside the page, with the page's session (and its CSRF token).
export function pageFetch(page, method, route, body) {
	return page.evaluate(async ([m, r, b]) => {
		const headers = {'Content-Type': 'application/json'};
		const csrf = sessionStorage.getItem('qrvt.csrf');
		if (csrf) headers['X-CSRF-Token'] = csrf;
		const response = await fetch(r, {method: m, headers, body: b === undefined ? undefined : JSON.stringify(b)});
		return {status: response.status, body: await response.text()};
	}, [method, route, body]);
}
