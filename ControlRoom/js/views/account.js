// My account: change the password (forced at the first login), two-factor login
// (enrol with a QR code drawn here, confirm, recovery codes shown once; or turn off).
import {api} from '../api.js';
import {clear, h} from '../dom.js';

export function render(main, ctx, {forced = false} = {}) {
	main.append(h('h1', {}, forced ? 'Choose your password' : 'My account'));
	if (forced)
		main.append(h('p', {className: 'hint'},
			'This account still has its one-time password. Choose your own before anything else.'));
	main.append(passwordPanel(ctx, forced));
	if (!forced) main.append(twoFactorPanel(ctx));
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
	form.addEventListener('submit', async (event) => {
		event.preventDefault();
		if (newPassword.value !== again.value) {
			ctx.message('The two new passwords differ.');
			again.focus();
			return;
		}
		await api('POST', '/api/password', {old: oldPassword.value, new: newPassword.value});
		form.reset();
		await ctx.refreshMe();
		ctx.go('dashboard');
		ctx.message('Password changed.', 'info');
	});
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
	canvas.width = canvas.height = count * scale;
	const g = canvas.getContext('2d');
	g.fillStyle = '#fff';
	g.fillRect(0, 0, canvas.width, canvas.height);
	g.fillStyle = '#000';
	for (let row = 0; row < count; row++)
		for (let col = 0; col < count; col++) if (qr.isDark(row, col)) g.fillRect(col * scale, row * scale, scale, scale);
}
