// My account: change the password (forced at the first login), two-factor login
// (enrol with a QR code drawn here, confirm, recovery codes shown once; or turn off), and
// the account's API tokens for bots and websites.
import {act, api} from '../api.js';
import {clear, h, when} from '../dom.js';
import {ask} from '../dialog.js';
import {showOnce} from './once.js';

export function render(main, ctx, {forced = false} = {}) {
	main.append(h('h1', {}, forced ? 'Choose your password' : 'My account'));
	if (forced)
		main.append(h('p', {className: 'hint'},
			'This account still has its one-time password. Choose your own before anything else.'));
	main.append(passwordPanel(ctx, forced));
	if (!forced) main.append(twoFactorPanel(ctx), tokensPanel(ctx));
}

function passwordPanel(ctx, forced) {
	const oldPassword = h('input', {id: 'pw-old', type: 'password', autocomplete: 'current-password', required: true});
	const newPassword = h('input', {id: 'pw-new', type: 'password', autocomplete: 'new-password', required: true, minLength: 10});
	const again = h('input', {id: 'pw-again', type: 'password', autocomplete: 'new-password', required: true});
	const form = h('form', {className: 'stack', 'aria-label': 'Change password'},
		h('label', {}, forced ? 'One-time password' : 'Current password', oldPassword),
		h('label', {}, 'New password', newPassword, h('span', {className: 'hint'}, 'At least 10 characters.')),
		h('label', {}, 'New password again', again),
		h('div', {}, h('button', {type: 'submit', className: 'primary'}, 'Change password')));
	form.addEventListener('submit', act(async (event) => {
		event.preventDefault();
		if (newPassword.value !== again.value) {
			ctx.message('The two new passwords differ.');
			again.focus();
			return;
		}
		await api('POST', '/api/password', {old: oldPassword.value, new: newPassword.value});
		form.reset();
		await ctx.refreshMe();
		if (forced) ctx.go('dashboard');
		ctx.message('Password changed.', 'info');
	}));
	return h('section', {className: 'panel'}, h('h2', {}, 'Password'), form);
}

function twoFactorPanel(ctx) {
	const body = h('div');
	const panel = h('section', {className: 'panel', 'aria-labelledby': 'tf-title'},
		h('h2', {id: 'tf-title'}, 'Two-factor login'), body);
	const show = () => {
		clear(body);
		if (ctx.me.totpEnrolled) {
			const off = h('button', {type: 'button', className: 'danger'}, 'Turn off two-factor login');
			off.addEventListener('click', async () => {
				if (!window.confirm('Turn off two-factor login for this account?')) return;
				await api('DELETE', '/api/totp');
				await ctx.refreshMe();
				show();
			});
			body.append(h('p', {className: 'ok', id: 'tf-state'}, 'Two-factor login is on.'), off);
		} else {
			const start = h('button', {type: 'button', className: 'primary'}, 'Set up two-factor login');
			start.addEventListener('click', () => enrol(body, ctx, show));
			body.append(h('p', {id: 'tf-state'},
				'Two-factor login is off. With it on, logging in also asks for a code from an authenticator app.'), start);
		}
	};
	show();
	return panel;
}

async function enrol(body, ctx, done) {
	const answer = await api('POST', '/api/totp/enrol');
	clear(body);
	const canvas = h('canvas', {className: 'qr', 'aria-label': 'QR code of the two-factor secret', role: 'img'});
	const code = h('input', {id: 'tf-code', inputMode: 'numeric', autocomplete: 'one-time-code', maxLength: 6, required: true});
	const form = h('form', {className: 'row', 'aria-label': 'Confirm two-factor login'},
		h('label', {}, 'Code from the app', code),
		h('button', {type: 'submit', className: 'primary'}, 'Confirm'));
	body.append(
		h('p', {}, 'Scan this code with an authenticator app, or type the secret into it, then enter the six digits it shows.'),
		canvas,
		h('p', {}, 'Secret: ', h('span', {className: 'secret', id: 'tf-secret'}, answer.secret)),
		form);
	await drawQr(canvas, answer.uri);
	code.focus();
	form.addEventListener('submit', async (event) => {
		event.preventDefault();
		const confirmed = await api('POST', '/api/totp/confirm', {code: code.value.trim()});
		await ctx.refreshMe();
		clear(body);
		const codes = Array.isArray(confirmed && confirmed.recoveryCodes) ? confirmed.recoveryCodes : [];
		const ok = h('button', {type: 'button', className: 'primary'}, 'I have saved them');
		ok.addEventListener('click', done);
		body.append(
			h('p', {className: 'ok'}, 'Two-factor login is on.'),
			h('p', {}, 'Recovery codes: each logs you in once without the app. They are shown only now; keep them somewhere safe.'),
			h('ul', {className: 'codes', id: 'tf-recovery'}, codes.map((c) => h('li', {}, c))),
			ok);
		ok.focus();
	});
}

// Draws the otpauth:// URI as a QR code on the canvas, module by module.
async function drawQr(canvas, text) {
	const {default: qrcode} = await import('../../vendor/qrcode.mjs');
	const qr = qrcode(0, 'M');
	qr.addData(text);
	qr.make();
	const count = qr.getModuleCount();
	const scale = 5;
	const quiet = 4; // modules of white around the code, as readers expect
	canvas.width = canvas.height = (count + 2 * quiet) * scale;
	const g = canvas.getContext('2d');
	g.fillStyle = '#fff';
	g.fillRect(0, 0, canvas.width, canvas.height);
	g.fillStyle = '#000';
	for (let row = 0; row < count; row++)
		for (let col = 0; col < count; col++)
			if (qr.isDark(row, col)) g.fillRect((col + quiet) * scale, (row + quiet) * scale, scale, scale);
}

function tokensPanel(ctx) {
	const body = h('tbody');
	const shown = h('div', {id: 'token-once'});
	const rights = (ctx.me.rights || []).slice();
	const panel = h('section', {className: 'panel', 'aria-labelledby': 'tokens-title'},
		h('h2', {id: 'tokens-title'}, 'API tokens'),
		h('p', {className: 'hint'}, 'For bots and websites: sent as "Authorization: Bearer <token>", with only the rights chosen (at most your own).'),
		shown,
		h('button', {type: 'button', className: 'primary', onclick: act(create)}, 'New token'),
		h('div', {className: 'table-wrap'}, h('table', {id: 'tokens'},
			h('thead', {}, h('tr', {}, h('th', {}, 'Name'), h('th', {}, 'Rights'), h('th', {className: 'hide-narrow'}, 'Created'),
				h('th', {className: 'hide-narrow'}, 'Last used'), h('th', {}, ''))),
			body)));

	async function create() {
		await ask({
			title: 'New API token',
			fields: [
				{name: 'name', label: 'Name (what uses it)', required: true, maxLength: 64},
				{name: 'rights', label: `Rights, separated by spaces (of: ${rights.join(' ')})`, value: 'status.read'},
			],
			submit: 'Create',
			onSubmit: async (v) => {
				const chosen = v.rights.split(/[\s,]+/).filter(Boolean);
				const answer = await api('POST', '/api/tokens', {name: v.name, rights: chosen});
				showOnce(shown, `Token "${answer.name}", shown only now:`, answer.token);
			},
		});
		await load();
	}

	async function load() {
		const answer = await api('GET', '/api/tokens');
		clear(body);
		const tokens = (answer && answer.tokens) || [];
		for (const t of tokens)
			body.append(h('tr', {},
				h('td', {}, t.name), h('td', {}, (t.rights || []).join(' ')), h('td', {className: 'hide-narrow'}, when(t.created)),
				h('td', {className: 'hide-narrow'}, when(t.lastUsed, 'never')),
				h('td', {className: 'actions'}, h('button', {
					type: 'button',
					className: 'danger',
					onclick: act(async () => {
						if (!window.confirm(`Revoke the token ${t.name}?`)) return;
						await api('DELETE', `/api/tokens/${encodeURIComponent(t.id)}`);
						await load();
					}),
				}, 'Revoke'))));
		if (!tokens.length) body.append(h('tr', {className: 'empty-row'}, h('td', {colSpan: 5}, 'No tokens.')));
	}
	act(load)();
	return panel;
}
