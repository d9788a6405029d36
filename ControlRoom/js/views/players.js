// Players: who is on, updated live, with kick, ban and warn for those allowed.
import {act, api} from '../api.js';
import {clear, duration, h, matches, searchBox} from '../dom.js';
import {ask} from '../dialog.js';

let timer = null;

const BAN_LENGTHS = [
	['3600', '1 hour'],
	['86400', '1 day'],
	['604800', '7 days'],
	['2592000', '30 days'],
	['0', 'Permanent'],
];

export function render(main, ctx) {
	let query = '';
	let players = [];
	const canKick = ctx.can('players.kick');
	const canBan = ctx.can('players.ban');
	const canWarn = ctx.can('players.warn');
	const anyAction = canKick || canBan || canWarn;
	const body = h('tbody');
	const count = h('span', {className: 'hint', id: 'player-count'});
	main.append(
		h('h1', {}, 'Players'),
		searchBox('Search by name or id', (q) => {
			query = q;
			draw();
		}),
		' ', count,
		h('div', {className: 'table-wrap'},
			h('table', {id: 'players'},
				h('thead', {}, h('tr', {},
					h('th', {className: 'num'}, 'Id'), h('th', {}, 'Name'), h('th', {className: 'num'}, 'Ping'),
					h('th', {}, 'Online'), anyAction ? h('th', {}, 'Actions') : null)),
				body)));

	const rows = new Map(); // id -> {tr, cells}: rows are updated in place so focus stays put
	function draw() {
		const shown = players.filter((p) => matches(query, p.name, p.id));
		count.textContent = `${shown.length} of ${players.length} online`;
		const keep = new Set(shown.map((p) => p.id));
		for (const [id, row] of rows) if (!keep.has(id)) {
			row.tr.remove();
			rows.delete(id);
		}
		const placeholder = body.querySelector('.empty-row');
		if (placeholder) placeholder.remove();
		for (const p of shown) {
			let row = rows.get(p.id);
			if (!row) {
				row = newRow(p);
				rows.set(p.id, row);
			}
			row.player = p;
			row.cells.name.textContent = p.name;
			row.cells.ping.textContent = p.ping ?? '–';
			row.cells.online.textContent = duration(p.onlineSeconds);
			body.append(row.tr); // keeps the order of the list
		}
		if (!shown.length)
			body.append(h('tr', {className: 'empty-row'}, h('td', {colSpan: anyAction ? 5 : 4},
				players.length ? 'No player matches.' : 'Nobody is online.')));
	}

	function newRow(p) {
		const cells = {
			id: h('td', {className: 'num'}, String(p.id)),
			name: h('td', {}),
			ping: h('td', {className: 'num'}),
			online: h('td', {}),
		};
		const tr = h('tr', {'data-id': p.id}, cells.id, cells.name, cells.ping, cells.online);
		const row = {tr, cells, player: p};
		if (anyAction) {
			const actions = h('td', {className: 'actions'});
			if (canWarn) actions.append(button('Warn', () => warn(row.player)));
			if (canKick) actions.append(button('Kick', () => kick(row.player), 'danger'));
			if (canBan) actions.append(button('Ban', () => ban(row.player), 'danger'));
			tr.append(actions);
		}
		return row;
	}

	const button = (label, onClick, className) =>
		h('button', {type: 'button', className, onclick: act(onClick)}, label);

	const warn = (p) => ask({
		title: `Warn ${p.name}`,
		fields: [{name: 'message', label: 'Message to the player', required: true}],
		submit: 'Warn',
		onSubmit: (v) => api('POST', `/api/players/${p.id}/warn`, {message: v.message}),
	}).then((v) => v && ctx.message(`${p.name} was warned.`, 'info'));

	const kick = (p) => ask({
		title: `Kick ${p.name}`,
		fields: [{name: 'reason', label: 'Reason'}],
		submit: 'Kick',
		danger: true,
		onSubmit: (v) => api('POST', `/api/players/${p.id}/kick`, {reason: v.reason}),
	}).then((v) => v && (ctx.message(`${p.name} was kicked.`, 'info'), tick()));

	const ban = (p) => ask({
		title: `Ban ${p.name}`,
		fields: [
			{name: 'reason', label: 'Reason'},
			{name: 'seconds', label: 'For', options: BAN_LENGTHS, value: '86400'},
		],
		submit: 'Ban',
		danger: true,
		onSubmit: (v) => api('POST', `/api/players/${p.id}/ban`, {reason: v.reason, seconds: Number(v.seconds)}),
	}).then((v) => v && (ctx.message(`${p.name} was banned.`, 'info'), tick()));

	const tick = async () => {
		const mine = timer;
		try {
			const answer = await api('GET', '/api/players', undefined, {quiet: true});
			if (mine !== timer) return; // the view was left while the answer was on its way
			players = (answer && answer.players) || [];
			players.sort((a, b) => a.id - b.id);
			draw();
		} catch (error) {
			if (mine === timer) ctx.message(error.message);
		}
	};
	clear(body);
	timer = setInterval(tick, 2000);
	tick();
}

export function stop() {
	clearInterval(timer);
	timer = null;
}
