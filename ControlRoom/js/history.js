// The server's history of one sample a second, kept for the last hour in the page: the
// first call fetches the hour, later calls only the seconds since, merged by time.
// The server answers in columns: {"time": [...], "players": [...], ..., "resources":
// {"race": [...]}}, one element per sample, oldest first.
import {api} from './api.js';

const HOUR = 3600;

export class History {
	constructor() {
		this.samples = []; // [{t, players, ..., resources: {name: share}}], oldest first
	}

	async refresh() {
		const last = this.samples.length ? this.samples[this.samples.length - 1].t : 0;
		const now = Date.now() / 1000;
		const seconds = last ? Math.max(5, Math.min(HOUR, Math.ceil(now - last) + 5)) : HOUR;
		const answer = await api('GET', `/api/history?seconds=${seconds}`, undefined, {quiet: true});
		const fresh = rows(answer).filter((s) => s.t > last);
		this.samples.push(...fresh);
		const newest = this.samples.length ? this.samples[this.samples.length - 1].t : now;
		let drop = 0;
		while (drop < this.samples.length && this.samples[drop].t < newest - HOUR) drop++;
		if (drop) this.samples.splice(0, drop);
		return this.samples;
	}

	times() {
		return this.samples.map((s) => s.t);
	}

	// column((s) => s.players) -> numbers (null for a gap), aligned with times()
	column(pick) {
		return this.samples.map((s) => {
			const v = pick(s);
			return typeof v === 'number' && isFinite(v) ? v : null;
		});
	}
}

// Columns to one object per sample.
function rows(answer) {
	if (!answer || !Array.isArray(answer.time)) return [];
	const out = [];
	const resources = answer.resources && typeof answer.resources === 'object' ? answer.resources : {};
	for (let i = 0; i < answer.time.length; i++) {
		const sample = {t: Number(answer.time[i]), resources: {}};
		for (const [key, values] of Object.entries(answer))
			if (Array.isArray(values) && key !== 'time') sample[key] = values[i];
		for (const [name, values] of Object.entries(resources))
			if (Array.isArray(values)) sample.resources[name] = values[i];
		out.push(sample);
	}
	return out;
}
