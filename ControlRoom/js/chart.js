// Line charts over time with uPlot (loaded by index.html as window.uPlot).

const COLOURS = ['#1f5fbf', '#c2410c', '#15803d', '#7c3aed', '#b91c1c'];

// lineChart(parent, {title, series: ['p50', 'p99'], unit: 'ms', height}) -> {update(times, ...columns)}
// times: Unix seconds; one column of numbers (or null for a gap) per series.
export function lineChart(parent, {title, series, unit = '', height = 180, small = false}) {
	const box = document.createElement('div');
	box.className = small ? 'chart spark' : 'chart';
	if (title) {
		const heading = document.createElement('h2');
		heading.textContent = title;
		box.append(heading);
	}
	const empty = document.createElement('div');
	empty.className = 'empty';
	empty.textContent = 'No samples yet';
	box.append(empty);
	parent.append(box);

	let plot = null;
	const opts = () => ({
		width: Math.max(140, box.clientWidth - 16),
		height,
		legend: {show: !small},
		padding: small ? [4, 2, 4, 2] : undefined,
		points: small ? {show: false} : undefined,
		cursor: {show: !small},
		axes: small ? [{show: false}, {show: false}] : [{}, {values: (u, ticks) => ticks.map((t) => format(t, unit)), size: 80}],
		scales: {y: {range: (u, min, max) => [Math.min(0, min), max > 0 ? max * 1.1 : 1]}},
		series: [{}].concat(series.map((label, i) => ({
			label,
			stroke: COLOURS[i % COLOURS.length],
			width: 1.5,
			value: (u, v) => (v === null || v === undefined ? '–' : format(v, unit)),
		}))),
	});
	const resize = new ResizeObserver(() => {
		if (plot) plot.setSize({width: Math.max(140, box.clientWidth - 16), height});
	});
	resize.observe(box);

	return {
		element: box,
		update(times, ...columns) {
			if (!window.uPlot) return;
			const data = [times, ...columns];
			if (!plot) {
				if (!times.length) return;
				empty.remove();
				plot = new window.uPlot(opts(), data, box);
				box.dataset.points = String(times.length);
				return;
			}
			plot.setData(data);
			box.dataset.points = String(times.length);
		},
		destroy() {
			resize.disconnect();
			if (plot) plot.destroy();
		},
	};
}

function format(value, unit) {
	if (value === null || value === undefined) return '';
	if (unit === 'bytes') {
		const u = ['B', 'KiB', 'MiB', 'GiB'];
		let i = 0;
		let n = value;
		while (Math.abs(n) >= 1024 && i < u.length - 1) {
			n /= 1024;
			i++;
		}
		return `${+n.toFixed(1)} ${u[i]}`;
	}
	if (unit === 'bytes/s') return `${format(value, 'bytes')}/s`;
	const rounded = Math.abs(value) >= 100 ? Math.round(value) : +value.toFixed(2);
	return unit ? `${rounded} ${unit}` : String(rounded);
}
