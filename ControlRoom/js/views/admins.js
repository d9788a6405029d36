// Admins (admins.manage): the admin accounts. Add one (its one-time password is shown
// once), change its role, give it a new one-time password, or remove it.
import {act, api} from '../api.js';
import {clear, h} from '../dom.js';
import {ask} from '../dialog.js';
import {showOnce} from './once.js';

const ROLES = ['viewer', 'moderator', 'admin', 'owner'];

export function render(main, ctx) {
	const body = h('tbody');
	const shown = h('div', {id: 'shown-once'});
	main.append(
		h('h1', {}, 'Admins'),
		shown,
		h('div', {}, h('button', {type: 'button', className: 'primary', onclick: act(add)}, 'Add account')),
		h('div', {className: 'table-wrap'}, h('table', {id: 'admins'},
			h('thead', {}, h('tr', {}, h('th', {}, 'Name'), h('th', {}, 'Role'), h('th', {}, 'Two-factor'),
				h('th', {className: 'hide-narrow'}, 'Password'), h('th', {className: 'hide-narrow num'}, 'API tokens'), h('th', {}, ''))),
			body)),
		h('p', {className: 'hint'}, 'viewer: looks only · moderator: also warns, kicks, bans, unbans and reads the console · ',
			'admin: also controls resources, types on the console, sees addresses and the audit log · owner: also manages admins.'));

	async function add() {
		await ask({
			title: 'Add an admin account',
			fields: [
				{name: 'name', label: 'Name', required: true, maxLength: 32},
				{name: 'role', label: 'Role', options: ROLES.map((r) => [r, r]), value: 'moderator'},
			],
			submit: 'Add',
			onSubmit: async (v) => {
				const answer = await api('POST', '/api/admins', {name: v.name, role: v.role});
				showOnce(shown, `One-time password for ${answer.name} (changed at the first login):`, answer.password);
			},
		});
		await load();
	}

	const button = (label, onClick, className) => h('button', {type: 'button', className, onclick: act(onClick)}, label);

	function draw(accounts) {
		clear(body);
		for (const a of accounts) {
			const self = a.name === ctx.me.name;
			let role = a.role;
			if (!self) {
				role = h('select', {'aria-label': `Role of ${a.name}`}, ROLES.map((r) => h('option', {value: r}, r)));
				role.value = a.role;
				role.addEventListener('change', act(async () => {
					await api('POST', `/api/admins/${encodeURIComponent(a.name)}/role`, {role: role.value});
					ctx.message(`${a.name} is now ${role.value}.`, 'info');
				}));
			}
			body.append(h('tr', {'data-name': a.name},
				h('td', {}, a.name), h('td', {}, role), h('td', {}, a.totpEnrolled ? 'on' : 'off'),
				h('td', {className: 'hide-narrow'}, a.mustChangePassword ? 'one-time' : 'own'),
				h('td', {className: 'hide-narrow num'}, String(a.tokens ?? 0)),
				h('td', {className: 'actions'}, self ? null : [
					button('New password', async () => {
						if (!window.confirm(`Give ${a.name} a new one-time password? Their sessions end.`)) return;
						const answer = await api('POST', `/api/admins/${encodeURIComponent(a.name)}/reset`);
						showOnce(shown, `New one-time password for ${a.name}:`, answer.password);
						await load();
					}),
					button('Remove', async () => {
						if (!window.confirm(`Remove the account ${a.name}?`)) return;
						await api('DELETE', `/api/admins/${encodeURIComponent(a.name)}`);
						await load();
					}, 'danger'),
				])));
		}
	}

	async function load() {
		const answer = await api('GET', '/api/admins');
		draw((answer && answer.admins) || []);
	}
	act(load)();
}
