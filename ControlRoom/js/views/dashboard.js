// Dashboard: players, uptime and resources at a glance, and the last hour drawn live.
import {api} from '../api.js';
import {duration, h} from '../dom.js';
import {lineChart} from '../chart.js';
import {History} from '../history.js';

let timer = null;
let charts = [];

export function render(main, ctx) {
	const cards = {
		players: card('Players online'),
		uptime: card('Uptime'),
		resources: card('Resources running'),
		pass: card('Main-loop pass'),
		version: card('Version'),
	};
	main.append(h('h1', {}, 'Dashboard'),
		h('div', {className: 'cards', id: 'status-cards'}, Object.values(cards).map((c) => c.element)));
	const grid = h('div', {className: 'charts', id: 'charts'});
	main.append(h('h2', {}, 'The last hour'), grid);

	const history = new History();
	// Times come in seconds and CPU as a fraction of one core: drawn as ms and %.
	const scaled = (key, factor = 1) => (sample) => (typeof sample[key] === 'number' ? sample[key] * factor : null);
	const defs = [
		{title: 'Players', series: ['players'], unit: '', cols: [scaled('players')]},
		{title: 'Main-loop pass time', series: ['p50', 'p99', 'max'], unit: 'ms',
			cols: [scaled('passP50', 1000), scaled('passP99', 1000), scaled('passMax', 1000)]},
		{title: 'CPU', series: ['CPU'], unit: '%', cols: [scaled('cpu', 100)]},
		{title: 'Memory (resident)', series: ['resident'], unit: 'bytes', cols: [scaled('memory')]},
		{title: 'Network (game port)', series: ['in', 'out'], unit: 'bytes/s', cols: [scaled('bytesIn'), scaled('bytesOut')]},
	];
	charts = defs.map((d) => ({def: d, chart: lineChart(grid, d)}));

	const tick = async () => {
		const mine = timer;
		try {
			const status = await api('GET', '/api/status', undefined, {quiet: true});
			if (mine !== timer) return; // the view was left while the answer was on its way
			cards.players.set(`${status.playersOnline} / ${status.maxPlayers}`);
			cards.uptime.set(duration(status.uptimeSeconds));
			cards.resources.set(String(status.resourcesRunning));
			cards.pass.set(`${(Number(status.passSeconds) * 1000).toFixed(2)} ms`);
			cards.version.set(status.version || '–');
		} catch (error) {
			if (mine === timer) ctx.message(error.message);
		}
		try {
			await history.refresh();
			if (mine !== timer) return;
			const times = history.times();
			for (const {def, chart} of charts) chart.update(times, ...def.cols.map((pick) => history.column(pick)));
		} catch (error) {
			if (mine === timer) ctx.message(error.message);
		}
	};
	timer = setInterval(tick, 2000);
	tick();
}

export function stop() {
	clearInterval(timer);
	timer = null;
	for (const {chart} of charts) chart.destroy();
	charts = [];
}

function card(label) {
	const value = h('div', {className: 'value'}, '…');
	return {
		element: h('div', {className: 'card'}, h('div', {className: 'label'}, label), value),
		set: (text) => (value.textContent = text),
	};
}
