// Log in: name, password and, for accounts with two-factor login, the six digits from the
// authenticator app (or a recovery code). The server gives one answer for every wrong
// name, password or code, so the code field is always there and left empty without it.
import {api} from '../api.js';
import {h} from '../dom.js';

export function render(main, ctx) {
	const name = h('input', {id: 'login-name', name: 'username', autocomplete: 'username', required: true});
	const password = h('input', {id: 'login-password', type: 'password', autocomplete: 'current-password', required: true});
	const code = h('input', {
		id: 'login-code',
		inputMode: 'numeric',
		autocomplete: 'one-time-code',
		maxLength: 32,
		'aria-describedby': 'login-code-hint',
	});
	const submit = h('button', {type: 'submit', className: 'primary'}, 'Log in');
	const form = h('form', {className: 'stack', 'aria-label': 'Log in'},
		h('label', {}, 'Name', name),
		h('label', {}, 'Password', password),
		h('label', {}, 'Two-factor code', code,
			h('span', {className: 'hint', id: 'login-code-hint'},
				'Only with two-factor login: six digits from your app, or a recovery code.')),
		h('div', {}, submit));
	form.addEventListener('submit', async (event) => {
		event.preventDefault();
		ctx.clearMessage();
		const body = {name: name.value, password: password.value};
		const typed = code.value.replace(/\s+/g, '');
		if (typed) body.code = typed;
		submit.disabled = true;
		try {
			const answer = await api('POST', '/api/login', body, {quiet: true});
			await ctx.signedIn(answer);
		} catch (error) {
			if (error.status === 429) ctx.message('Too many failed logins: wait a while, then try again.');
			else if (error.status === 401) {
				ctx.message('Wrong name, password or code.');
				code.value = '';
				password.select();
			} else ctx.message(error.message);
		} finally {
			submit.disabled = false;
		}
	});

	main.append(h('section', {className: 'panel login'}, h('h1', {}, 'Log in'), form));
	name.focus();
}
