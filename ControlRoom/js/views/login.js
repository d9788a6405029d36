// Log in: name and password, then the six-digit code (or a recovery code) when the
// account has two-factor login.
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
	const codeRow = h('label', {hidden: true}, 'Two-factor code', code,
		h('span', {className: 'hint', id: 'login-code-hint'}, 'Six digits from your authenticator app, or a recovery code.'));
	const useCode = h('button', {type: 'button', className: 'linkish'}, 'I have a two-factor code');
	const submit = h('button', {type: 'submit', className: 'primary'}, 'Log in');

	const showCode = () => {
		codeRow.hidden = false;
		useCode.hidden = true;
		code.focus();
	};
	useCode.addEventListener('click', showCode);

	const form = h('form', {className: 'stack', 'aria-label': 'Log in'},
		h('label', {}, 'Name', name),
		h('label', {}, 'Password', password),
		codeRow,
		h('div', {}, submit, ' ', useCode));
	form.addEventListener('submit', async (event) => {
		event.preventDefault();
		ctx.clearMessage();
		const body = {name: name.value, password: password.value};
		if (!codeRow.hidden && code.value.trim()) body.code = code.value.trim().replace(/\s+/g, '');
		submit.disabled = true;
		try {
			const answer = await api('POST', '/api/login', body, {quiet: true});
			await ctx.signedIn(answer);
		} catch (error) {
			if (error.data && (error.data.codeRequired || error.data.totpRequired) && codeRow.hidden) {
				showCode();
				ctx.message('Enter the code from your authenticator app.', 'info');
			} else if (error.status === 429) {
				ctx.message('Too many failed logins: wait a while, then try again.');
			} else if (error.status === 401) {
				ctx.message('Wrong name, password or code.');
				password.select();
			} else {
				ctx.message(error.message);
			}
		} finally {
			submit.disabled = false;
		}
	});

	main.append(h('section', {className: 'panel login'}, h('h1', {}, 'Log in'), form));
	name.focus();
}
