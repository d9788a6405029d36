// Bans: the ban list, searchable, with unban for those allowed.
import {act, api} from '../api.js';
import {clear, h, matches, searchBox, when} from '../dom.js';

export function render(main, ctx) {
	let query = '';
	let bans = [];
	const canManage = ctx.can('bans.manage');
	const body = h('tbody');
	const refresh = h('button', {type: 'button', onclick: act(() => load())}, 'Refresh');
	main.append(
		h('h1', {}, 'Bans'),
		h('div', {}, searchBox('Search by serial, reason or who', (q) => {
			query = q;
			draw();
		}), ' ', refresh),
		h('div', {className: 'table-wrap'},
			h('table', {id: 'bans'},
				h('thead', {}, h('tr', {}, h('th', {}, 'Serial'), h('th', {}, 'Reason'), h('th', {}, 'By'),
					h('th', {className: 'hide-narrow'}, 'When'), h('th', {}, 'Until'), canManage ? h('th', {}, '') : null)),
				body)));

	function draw() {
		clear(body);
		const shown = bans.filter((b) => matches(query, b.serial, b.reason, b.who));
		for (const b of shown) {
			const tr = h('tr', {'data-serial': b.serial},
				h('td', {}, b.serial), h('td', {}, b.reason || ''), h('td', {}, b.who || ''),
				h('td', {className: 'hide-narrow'}, when(b.when)), h('td', {}, when(b.expires, 'never')));
			if (canManage)
				tr.append(h('td', {className: 'actions'}, h('button', {
					type: 'button',
					className: 'danger',
					onclick: act(async () => {
						if (!window.confirm(`Lift the ban on ${b.serial}?`)) return;
						await api('DELETE', `/api/bans/${encodeURIComponent(b.serial)}`);
						ctx.message(`The ban on ${b.serial} is lifted.`, 'info');
						await load();
					}),
				}, 'Unban')));
			body.append(tr);
		}
		if (!shown.length)
			body.append(h('tr', {className: 'empty-row'}, h('td', {colSpan: canManage ? 6 : 5},
				bans.length ? 'No ban matches.' : 'Nobody is banned.')));
	}

	async function load() {
		const answer = await api('GET', '/api/bans');
		bans = (answer && answer.bans) || [];
		draw();
	}
	act(load)();
}
