// Admins: the admin accounts (add with a one-time password shown once, change role,
// reset, remove) and API tokens (create with chosen rights, shown once; revoke).
import {act, api} from '../api.js';
import {clear, h, when} from '../dom.js';
import {ask} from '../dialog.js';

const ROLES = ['viewer', 'moderator', 'admin', 'owner'];

export function render(main, ctx) {
	const accountsBody = h('tbody');
	const tokensBody = h('tbody');
	const shown = h('div', {id: 'shown-once'});
	main.append(
		h('h1', {}, 'Admins'),
		shown,
		h('section', {className: 'panel'},
			h('h2', {}, 'Accounts'),
			h('button', {type: 'button', className: 'primary', onclick: act(addAccount)}, 'Add account'),
			h('div', {className: 'table-wrap'}, h('table', {id: 'admins'},
				h('thead', {}, h('tr', {}, h('th', {}, 'Name'), h('th', {}, 'Role'), h('th', {}, 'Two-factor'),
					h('th', {className: 'hide-narrow'}, 'Last login'), h('th', {}, ''))),
				accountsBody))),
		h('section', {className: 'panel'},
			h('h2', {}, 'API tokens'),
			h('p', {className: 'hint'}, 'For bots and websites: sent as "Authorization: Bearer <token>", limited to the rights chosen.'),
			h('button', {type: 'button', className: 'primary', onclick: act(addToken)}, 'New token'),
			h('div', {className: 'table-wrap'}, h('table', {id: 'tokens'},
				h('thead', {}, h('tr', {}, h('th', {}, 'Name'), h('th', {}, 'Account'), h('th', {}, 'Rights'),
					h('th', {className: 'hide-narrow'}, 'Last used'), h('th', {}, ''))),
				tokensBody))));

	// A secret the server shows once: on the page until the owner dismisses it.
	function showOnce(label, secret) {
		clear(shown);
		const done = h('button', {type: 'button', onclick: () => clear(shown)}, 'Done, I have copied it');
		shown.append(h('section', {className: 'panel'}, h('p', {}, label), h('p', {className: 'secret'}, secret), done));
		done.focus();
	}

	async function addAccount() {
		await ask({
			title: 'Add an admin account',
			fields: [
				{name: 'name', label: 'Name', required: true, maxLength: 32},
				{name: 'role', label: 'Role', options: ROLES.map((r) => [r, r]), value: 'moderator'},
			],
			submit: 'Add',
			onSubmit: async (v) => {
				const answer = await api('POST', '/api/admins', {name: v.name, role: v.role});
				showOnce(`One-time password for ${v.name} (to be changed at the first login):`, answer.password);
			},
		});
		await load();
	}

	async function addToken() {
		await ask({
			title: 'New API token',
			fields: [
				{name: 'name', label: 'Name (what uses it)', required: true, maxLength: 64},
				{name: 'rights', label: 'Rights, separated by spaces', value: 'status.read players.read'},
			],
			submit: 'Create',
			onSubmit: async (v) => {
				const rights = v.rights.split(/[\s,]+/).filter(Boolean);
				const answer = await api('POST', '/api/tokens', {name: v.name, rights});
				showOnce(`Token "${v.name}" (shown only now):`, answer.token);
			},
		});
		await load();
	}

	const button = (label, onClick, className) => h('button', {type: 'button', className, onclick: act(onClick)}, label);

	function drawAccounts(accounts) {
		clear(accountsBody);
		for (const a of accounts) {
			const role = h('select', {'aria-label': `Role of ${a.name}`}, ROLES.map((r) => h('option', {value: r}, r)));
			role.value = a.role;
			role.addEventListener('change', act(async () => {
				await api('POST', `/api/admins/${encodeURIComponent(a.name)}/role`, {role: role.value});
				ctx.message(`${a.name} is now ${role.value}.`, 'info');
			}));
			const self = a.name === ctx.me.name;
			accountsBody.append(h('tr', {'data-name': a.name},
				h('td', {}, a.name), h('td', {}, self ? a.role : role), h('td', {}, a.totpEnrolled ? 'on' : 'off'),
				h('td', {className: 'hide-narrow'}, when(a.lastLogin, 'never')),
				h('td', {className: 'actions'}, self ? null : [
					button('Reset password', async () => {
						if (!window.confirm(`Give ${a.name} a new one-time password?`)) return;
						const answer = await api('POST', `/api/admins/${encodeURIComponent(a.name)}/reset`);
						showOnce(`New one-time password for ${a.name}:`, answer.password);
					}),
					button('Remove', async () => {
						if (!window.confirm(`Remove the account ${a.name}?`)) return;
						await api('DELETE', `/api/admins/${encodeURIComponent(a.name)}`);
						await load();
					}, 'danger'),
				])));
		}
	}

	function drawTokens(tokens) {
		clear(tokensBody);
		for (const t of tokens)
			tokensBody.append(h('tr', {},
				h('td', {}, t.name), h('td', {}, t.account || ''), h('td', {}, (t.rights || []).join(' ')),
				h('td', {className: 'hide-narrow'}, when(t.lastUsed, 'never')),
				h('td', {className: 'actions'}, button('Revoke', async () => {
					if (!window.confirm(`Revoke the token ${t.name}?`)) return;
					await api('DELETE', `/api/tokens/${encodeURIComponent(t.id ?? t.name)}`);
					await load();
				}, 'danger'))));
		if (!tokens.length) tokensBody.append(h('tr', {className: 'empty-row'}, h('td', {colSpan: 5}, 'No tokens.')));
	}

	async function load() {
		const [accounts, tokens] = await Promise.all([api('GET', '/api/admins'), api('GET', '/api/tokens')]);
		drawAccounts(Array.isArray(accounts) ? accounts : (accounts && accounts.admins) || []);
		drawTokens(Array.isArray(tokens) ? tokens : (tokens && tokens.tokens) || []);
	}
	act(load)();
}
