// Resources: state, share of the CPU over 5, 60 and 300 s with a small chart each, and
// start, stop and restart for those allowed.
import {act, api} from '../api.js';
import {h} from '../dom.js';
import {lineChart} from '../chart.js';
import {History} from '../history.js';

let timer = null;
let sparks = new Map();

export function render(main, ctx) {
	const canControl = ctx.can('resources.control');
	const body = h('tbody');
	main.append(
		h('h1', {}, 'Resources'),
		h('div', {className: 'table-wrap'},
			h('table', {id: 'resources'},
				h('thead', {}, h('tr', {}, h('th', {}, 'Name'), h('th', {}, 'State'),
					h('th', {className: 'num'}, 'CPU 5 s'), h('th', {className: 'num'}, '60 s'), h('th', {className: 'num'}, '300 s'),
					h('th', {className: 'hide-narrow'}, 'Last hour'), canControl ? h('th', {}, 'Control') : null)),
				body)));
	const history = new History();
	const rows = new Map();

	const control = (name, verb) => act(async () => {
		await api('POST', `/api/resources/${encodeURIComponent(name)}/${verb}`);
		ctx.message(`${name}: ${verb} done.`, 'info');
		await tick();
	});

	function row(r) {
		let entry = rows.get(r.name);
		if (!entry) {
			const cells = {
				state: h('td', {}),
				s5: h('td', {className: 'num'}),
				s60: h('td', {className: 'num'}),
				s300: h('td', {className: 'num'}),
				chart: h('td', {className: 'hide-narrow'}),
			};
			const tr = h('tr', {'data-resource': r.name}, h('td', {}, r.name), cells.state, cells.s5, cells.s60, cells.s300, cells.chart);
			if (canControl)
				tr.append(h('td', {className: 'actions'},
					['start', 'stop', 'restart'].map((verb) =>
						h('button', {type: 'button', onclick: control(r.name, verb), 'aria-label': `${verb} ${r.name}`}, verb))));
			entry = {tr, cells};
			rows.set(r.name, entry);
			sparks.set(r.name, lineChart(cells.chart, {series: ['CPU'], unit: '%', height: 40, small: true}));
		}
		return entry;
	}

	// The script CPU share of each resource over 5, 60 and 300 s, from /api/perf
	// (fractions of one core): {name: {"5": {share, calls, slowest}, ...}}.
	const shares = async () => {
		if (!ctx.can('status.read')) return {};
		try {
			const perf = await api('GET', '/api/perf', undefined, {quiet: true});
			const out = {};
			for (const r of (perf && perf.resources) || []) out[r.name] = r.windows || {};
			return out;
		} catch {
			return {};
		}
	};

	const tick = async () => {
		const mine = timer;
		try {
			const [answer, cpu] = await Promise.all([api('GET', '/api/resources', undefined, {quiet: true}), shares()]);
			if (mine !== timer) return; // the view was left while the answer was on its way
			const list = (answer && answer.resources) || [];
			for (const r of list) {
				const {tr, cells} = row(r);
				cells.state.textContent = r.state || '';
				cells.state.className = `state-${r.state}`;
				const windows = cpu[r.name] || {};
				for (const span of ['5', '60', '300']) {
					cells[`s${span}`].textContent = percent(windows[span]);
					cells[`s${span}`].title = calls(windows[span]);
				}
				body.append(tr);
			}
		} catch (error) {
			if (mine === timer) ctx.message(error.message);
		}
		try {
			await history.refresh();
			if (mine !== timer) return;
			const times = history.times();
			for (const [name, spark] of sparks)
				spark.update(times, history.column((s) => (typeof s.resources[name] === 'number' ? s.resources[name] * 100 : null)));
		} catch {
			// the history is optional here: the table stands without it
		}
	};
	timer = setInterval(tick, 3000);
	tick();
}

export function stop() {
	clearInterval(timer);
	timer = null;
	for (const spark of sparks.values()) spark.destroy();
	sparks = new Map();
}

// A window {share, calls, slowest}: the share as "1.2 %", the calls and slowest call as its tooltip.
function percent(window) {
	const n = Number(window && window.share);
	return window && isFinite(n) ? `${(n * 100).toFixed(1)} %` : '–';
}
function calls(window) {
	if (!window || !isFinite(Number(window.calls))) return '';
	return `${window.calls} calls, slowest ${(Number(window.slowest || 0) * 1000).toFixed(2)} ms`;
}
