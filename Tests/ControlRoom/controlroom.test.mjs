// The control room driven in headless chromium as an owner would: log in, watch, act.
// Every screen is saved as a screenshot (build/Testing/controlroom/*.png), and a failing
// step saves failed-<step>.png beside the server's log.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import {
	launchBrowser,
	logIn,
	newPage,
	pageFetch,
	screenshot,
	showing,
	startClient,
	startServer,
	totp,
	waitFor,
} from './fixture.mjs';

const GREETER = 'print("greeter is up");\n';
// Spends a little of every tenth of a second in its timer: a CPU share to show.
const BUSY = `timer(function() {
	local sum = 0;
	for (local i = 0; i < 20000; i++)
		sum += i % 7;
}, 100, -1);
`;
const LOG_IN = 'form[aria-label="Log in"] button[type=submit]';

describe('control room', () => {
	let server;
	let browser;
	let page; // the owner's, logged in by the first test and used by the next ones

	before(async () => {
		server = await startServer({
			name: 'controlroom',
			accounts: [['owner', 'owner'], ['watcher', 'viewer'], ['second', 'admin']],
			scripts: {greeter: GREETER, busy: BUSY},
		});
		browser = await launchBrowser();
		page = await newPage(browser);
	});
	after(async () => {
		if (browser) await browser.close();
		if (server) await server.stop();
	});

	test('the first login asks for a new password, then shows the dashboard', async () => {
		await showing(page, 'login', async () => {
			await page.goto(server.url);
			await page.waitForSelector('#login-name');
			await screenshot(page, 'login');
			await page.fill('#login-name', 'owner');
			await page.fill('#login-password', 'not the password');
			await page.click(LOG_IN);
			await page.waitForSelector('#message:not([hidden]) >> text=Wrong name, password or code');

			await page.fill('#login-password', server.passwords.owner);
			await page.click(LOG_IN);
			await page.waitForSelector('#pw-new');
			assert.equal(await page.isVisible('#nav'), false, 'nothing else is offered before the password is changed');
			await screenshot(page, 'change-password');
			await page.fill('#pw-old', server.passwords.owner);
			await page.fill('#pw-new', 'a long owner password');
			await page.fill('#pw-again', 'a long owner password');
			await page.click('form[aria-label="Change password"] button[type=submit]');
			server.passwords.owner = 'a long owner password';

			await page.waitForSelector('#nav a[aria-current=page] >> text=Dashboard');
			await page.waitForSelector('#server-name >> text=Test Server');
			await waitFor('the uptime', async () =>
				/\d+ (s|min)/.test(await page.textContent('#status-cards .card:nth-child(2) .value')));
			assert.equal(await page.textContent('#status-cards .card:nth-child(1) .value'), '0 / 16');
			assert.equal(await page.textContent('#who'), 'owner (owner)');
		});
	});

	test('the dashboard draws the last hour, one sample a second', async () => {
		await showing(page, 'dashboard', async () => {
			await page.click('#nav >> text=Dashboard');
			for (const title of ['Players', 'Main-loop pass time', 'CPU', 'Memory (resident)', 'Network (game port)'])
				await page.waitForSelector(`#charts .chart h2 >> text="${title}"`);
			await waitFor('charts with points', () =>
				page.$$eval('#charts .chart', (charts) =>
					charts.every((chart) => Number(chart.dataset.points || 0) >= 2 && chart.querySelector('canvas'))));
			await screenshot(page, 'dashboard');
			assert.deepEqual(page.errors, []);
		});
	});

	test('a joining player appears in the table, and kicking it reaches the client', async () => {
		const client = startClient(server, ['join', 'expect RPC_KickPlayer'], {nick: 'Wanderer', serial: 'SERIALWANDER'});
		try {
			await showing(page, 'kick', async () => {
				await page.click('#nav >> text=Players');
				const row = page.locator('#players tbody tr', {hasText: 'Wanderer'});
				await row.waitFor();
				await screenshot(page, 'players');
				await page.fill('input[type=search]', 'nobody-by-this-name');
				await page.waitForSelector('#players >> text=No player matches.');
				await page.fill('input[type=search]', 'wand');
				await row.waitFor();

				await row.locator('button', {hasText: 'Kick'}).click();
				await page.fill('dialog input[name=reason]', 'testing the kick');
				await screenshot(page, 'players-kick');
				await page.click('dialog button[type=submit]');
				assert.equal(await client.exited, 0, `the client saw no kick:\n${client.output()}`);
				assert.match(client.output(), /RPC_KickPlayer/);
				await row.waitFor({state: 'detached'});
				await page.fill('input[type=search]', '');
			});
		} finally {
			await client.stop();
		}
	});

	test('a ban from the table keeps the player out, and unbanning lets it back', async () => {
		const client = startClient(server, ['join', 'expect RPC_KickPlayer'], {nick: 'Rowdy', serial: 'SERIALROWDY'});
		try {
			await showing(page, 'ban', async () => {
				await page.click('#nav >> text=Players');
				const row = page.locator('#players tbody tr', {hasText: 'Rowdy'});
				await row.waitFor();
				await row.locator('button', {hasText: 'Ban'}).click();
				await page.fill('dialog input[name=reason]', 'griefing');
				await page.selectOption('dialog select[name=seconds]', '3600');
				await page.click('dialog button[type=submit]');
				assert.equal(await client.exited, 0, `the client saw no kick:\n${client.output()}`);
			});
		} finally {
			await client.stop();
		}
		const refused = startClient(server, ['join'], {nick: 'Rowdy', serial: 'SERIALROWDY'});
		assert.notEqual(await refused.exited, 0, `a banned serial joined:\n${refused.output()}`);

		await showing(page, 'unban', async () => {
			await page.click('#nav >> text=Bans');
			const ban = page.locator('#bans tbody tr', {hasText: 'SERIALROWDY'});
			await ban.waitFor();
			assert.match(await ban.textContent(), /griefing/);
			await screenshot(page, 'bans');
			page.once('dialog', (dialog) => dialog.accept());
			await ban.locator('button', {hasText: 'Unban'}).click();
			await ban.waitFor({state: 'detached'});
		});
		const back = startClient(server, ['join', 'leave'], {nick: 'Rowdy', serial: 'SERIALROWDY'});
		assert.equal(await back.exited, 0, `the unbanned player could not join:\n${back.output()}`);
	});

	test('restarting a resource runs its script again', async () => {
		await showing(page, 'restart', async () => {
			await page.click('#nav >> text=Resources');
			const row = page.locator('#resources tbody tr', {hasText: 'greeter'});
			await row.waitFor();
			await waitFor('the greeter running', async () => /running/.test(await row.textContent()));
			const from = server.output().length;
			await row.locator('button', {hasText: 'restart'}).click();
			await server.waitForOutput('greeter is up', from);
			await page.waitForSelector('#message >> text=greeter: restart done.');
			// The busy resource's timer shows as a share of the CPU, with its chart of the hour.
			const busy = page.locator('#resources tbody tr', {hasText: 'busy'});
			await waitFor('a CPU share of the busy resource', async () =>
				Number((await busy.locator('td:nth-child(3)').textContent()).replace(/[^\d.]/g, '')) > 0);
			assert.match(await busy.locator('td:nth-child(3)').getAttribute('title'), /\d+ calls, slowest [\d.]+ ms/);
			await waitFor('points in its chart', () =>
				busy.locator('.spark').evaluate((chart) => Number(chart.dataset.points || 0) >= 2));
			await screenshot(page, 'resources');
		});
	});

	test('a console line runs and its output arrives in the live log', async () => {
		await showing(page, 'console', async () => {
			await page.click('#nav >> text=Console');
			await page.waitForSelector('#console-state >> text=live');
			await page.fill('#console-input', 'uptime');
			await page.press('#console-input', 'Enter');
			await page.waitForSelector('#console-output >> text=> uptime');
			await page.waitForSelector('#console-output >> text=/second\\(s\\)\\./');
			// The command history: the arrow up brings the last line back.
			await page.press('#console-input', 'ArrowUp');
			assert.equal(await page.inputValue('#console-input'), 'uptime');
			await screenshot(page, 'console');
		});
	});

	test('the audit log lists the actions taken', async () => {
		await showing(page, 'audit', async () => {
			await page.click('#nav >> text=Audit log');
			await page.waitForSelector('#audit tbody tr >> text=owner');
			const text = await page.textContent('#audit');
			for (const action of ['/kick', '/ban', '/restart', 'DELETE /api/bans', 'POST /api/console'])
				assert.ok(text.includes(action), `no ${action} in the audit log`);
			await screenshot(page, 'audit');
		});
	});

	test('an owner adds an account and sees its one-time password once', async () => {
		await showing(page, 'admins', async () => {
			await page.click('#nav >> text=Admins');
			await page.waitForSelector('#admins tbody tr >> text=watcher');
			await page.click('text=Add account');
			await page.fill('dialog input[name=name]', 'helper');
			await page.selectOption('dialog select[name=role]', 'moderator');
			await page.click('dialog button[type=submit]');
			await page.waitForSelector('#shown-once .secret');
			assert.ok((await page.textContent('#shown-once .secret')).length >= 10);
			await page.waitForSelector('#admins tbody tr >> text=helper');
			await screenshot(page, 'admins');
			await page.click('#shown-once button');
			assert.equal(await page.locator('#shown-once .secret').count(), 0, 'the password is gone from the page');
			assert.deepEqual(page.errors, [], 'no script errors in the whole session of the owner');
		});
	});

	test('two-factor login: enrol with the QR code, then log in with a code', async () => {
		const own = await newPage(browser);
		try {
			await showing(own, 'two-factor', async () => {
				await logIn(own, server, 'second', {newPassword: 'a long second password'});
				await own.click('#nav >> text=My account');
				await own.click('text=Set up two-factor login');
				await own.waitForSelector('canvas.qr');
				assert.ok(await own.$eval('canvas.qr', (canvas) => canvas.width >= 21 * 5), 'the QR code is drawn');
				const secret = (await own.textContent('#tf-secret')).trim();
				await screenshot(own, 'two-factor');
				await own.fill('#tf-code', totp(secret));
				await own.click('form[aria-label="Confirm two-factor login"] button[type=submit]');
				await own.waitForSelector('#tf-recovery li');
				await own.click('#logout');
				await own.waitForSelector('#login-name');

				await own.fill('#login-name', 'second');
				await own.fill('#login-password', 'a long second password');
				await own.click(LOG_IN);
				await own.waitForSelector('#message >> text=Wrong name, password or code');
				await own.fill('#login-password', 'a long second password');
				await own.fill('#login-code', wrongCode(secret));
				await own.click(LOG_IN);
				await own.waitForSelector('#message >> text=Wrong name, password or code');
				// The confirmation used this 30 s step's code, and a code works once: the next
				// step's code is within the window the server accepts.
				await own.fill('#login-password', 'a long second password');
				await own.fill('#login-code', totp(secret, Date.now() / 1000 + 30));
				await own.click(LOG_IN);
				await own.waitForSelector('#nav:not([hidden])');
				assert.equal(await own.textContent('#who'), 'second (admin)');
				assert.deepEqual(own.errors, []);
			});
		} finally {
			await own.context().close();
		}
	});

	test('a viewer sees no kick button, and the server refuses the kick anyway', async () => {
		const client = startClient(server, ['join', 'wait 120000'], {nick: 'Bystander', serial: 'SERIALBY'});
		const viewer = await newPage(browser, {width: 390, height: 780});
		try {
			await showing(viewer, 'viewer', async () => {
				// With the keyboard only: the name field has the focus, Tab moves, Enter sends.
				await viewer.goto(server.url);
				await viewer.waitForSelector('#login-name:focus');
				await viewer.keyboard.type('watcher');
				await viewer.keyboard.press('Tab');
				await viewer.keyboard.type(server.passwords.watcher);
				await viewer.keyboard.press('Enter');
				await viewer.waitForSelector('#pw-old:focus-within, #pw-old');
				await viewer.focus('#pw-old');
				await viewer.keyboard.type(server.passwords.watcher);
				for (const field of ['#pw-new', '#pw-again']) {
					await viewer.keyboard.press('Tab');
					assert.ok(await viewer.$eval(field, (el) => el === document.activeElement), `Tab reaches ${field}`);
					await viewer.keyboard.type('a long viewer password');
				}
				await viewer.keyboard.press('Enter');
				await viewer.waitForSelector('#nav:not([hidden])');

				await viewer.click('#nav >> text=Players');
				const row = viewer.locator('#players tbody tr', {hasText: 'Bystander'});
				await row.waitFor();
				assert.equal(await viewer.locator('#players button').count(), 0);
				for (const hidden of ['Console', 'Audit log', 'Admins'])
					assert.equal(await viewer.locator(`#nav >> text="${hidden}"`).count(), 0, `${hidden} is offered`);
				await screenshot(viewer, 'players-viewer-phone');
				const id = await row.getAttribute('data-id');
				const answer = await pageFetch(viewer, 'POST', `/api/players/${id}/kick`, {reason: 'not allowed'});
				assert.equal(answer.status, 403, answer.body);
				assert.ok(await row.isVisible(), 'the player is still there');
				assert.doesNotMatch(client.output(), /RPC_KickPlayer/);
				assert.deepEqual(viewer.errors, []);
			});
		} finally {
			await viewer.context().close();
			await client.stop();
		}
	});
});

describe('control room page weight', () => {
	test('the first load, login page through the dashboard, stays under 250 KB', async () => {
		const server = await startServer({name: 'weight', accounts: [['owner', 'owner']]});
		const browser = await launchBrowser();
		try {
			const page = await newPage(browser);
			const files = new Map(); // path -> bytes on the wire (headers and body)
			page.on('requestfinished', async (request) => {
				const sizes = await request.sizes();
				const file = new URL(request.url()).pathname;
				if (!file.startsWith('/api/')) files.set(file, sizes.responseBodySize + sizes.responseHeadersSize);
			});
			await logIn(page, server, 'owner', {newPassword: 'a long owner password'});
			await page.waitForSelector('#charts .chart');
			await page.waitForLoadState('networkidle');
			const total = [...files.values()].reduce((a, b) => a + b, 0);
			const list = [...files].map(([file, size]) => `${String(size).padStart(7)}  ${file}`).join('\n');
			console.log(`first load of the page's files: ${total} bytes\n${list}`);
			assert.ok(files.has('/vendor/uPlot.iife.min.js') && files.has('/js/app.js'), list);
			assert.ok(total < 250 * 1024, `${total} bytes:\n${list}`);
		} finally {
			await browser.close();
			await server.stop();
		}
	});
});

// A six-digit code that none of the steps the server accepts now would produce.
function wrongCode(secret) {
	const now = Date.now() / 1000;
	const valid = [-60, -30, 0, 30, 60].map((shift) => totp(secret, now + shift));
	for (let n = 0; ; n++) {
		const code = String(n).padStart(6, '0');
		if (!valid.includes(code)) return code;
	}
}
