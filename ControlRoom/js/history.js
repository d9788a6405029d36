// The server's history of one sample a second, kept for the last hour in the page: the
// first call fetches the hour, later calls only the seconds since, merged by time.
import {api} from './api.js';

const HOUR = 3600;

export class History {
	constructor() {
		this.samples = [];
	}

	async refresh() {
		const last = this.samples.length ? this.samples[this.samples.length - 1].t : 0;
		const now = Date.now() / 1000;
		const seconds = last ? Math.min(HOUR, Math.ceil(now - last) + 5) : HOUR;
		const answer = await api('GET', `/api/history?seconds=${seconds}`, undefined, {quiet: true});
		const fresh = samplesOf(answer).filter((s) => s.t > last);
		this.samples.push(...fresh);
		const cutoff = (fresh.length ? fresh[fresh.length - 1].t : now) - HOUR;
		let drop = 0;
		while (drop < this.samples.length && this.samples[drop].t < cutoff) drop++;
		if (drop) this.samples.splice(0, drop);
		return this.samples;
	}

	// column((s) => s.players) -> [..] aligned with times()
	times() {
		return this.samples.map((s) => s.t);
	}
	column(pick) {
		return this.samples.map((s) => {
			const v = pick(s);
			return typeof v === 'number' && isFinite(v) ? v : null;
		});
	}
}

// The answer is {samples: [{t, ...}]} or a bare list of samples.
function samplesOf(answer) {
	const list = Array.isArray(answer) ? answer : answer && Array.isArray(answer.samples) ? answer.samples : [];
	return list
		.map((s) => ({...s, t: Number(s.t ?? s.time ?? s.timestamp)}))
		.filter((s) => isFinite(s.t))
		.sort((a, b) => a.t - b.t);
}
