// Audit log: who did what, from where, and how it ended; newest first.
import {act, api} from '../api.js';
import {clear, h, matches, searchBox, when} from '../dom.js';

export function render(main) {
	let query = '';
	let entries = [];
	const body = h('tbody');
	main.append(
		h('h1', {}, 'Audit log'),
		h('div', {}, searchBox('Search account, action, target', (q) => {
			query = q;
			draw();
		}), ' ', h('button', {type: 'button', onclick: act(() => load())}, 'Refresh')),
		h('div', {className: 'table-wrap'},
			h('table', {id: 'audit'},
				h('thead', {}, h('tr', {}, h('th', {}, 'Time'), h('th', {}, 'Account'), h('th', {className: 'hide-narrow'}, 'Address'),
					h('th', {}, 'Action'), h('th', {}, 'Target'), h('th', {}, 'Result'))),
				body)));

	function draw() {
		clear(body);
		const shown = entries.filter((e) => matches(query, e.account, e.address, e.action, e.target, e.result));
		for (const e of shown)
			body.append(h('tr', {},
				h('td', {}, when(e.time)), h('td', {}, e.account || ''), h('td', {className: 'hide-narrow'}, e.address || ''),
				h('td', {}, e.action || ''), h('td', {}, e.target || ''),
				h('td', {className: e.result === 'ok' ? 'ok' : 'failed'}, e.result || '')));
		if (!shown.length) body.append(h('tr', {className: 'empty-row'}, h('td', {colSpan: 6}, 'No entries.')));
	}

	async function load() {
		const answer = await api('GET', '/api/audit?limit=500');
		entries = ((answer && answer.entries) || []).slice().reverse();
		draw();
	}
	act(load)();
}
