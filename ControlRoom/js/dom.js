// Builds elements without ever parsing HTML: text from the server goes in through
// text nodes only, so a player called "<img onerror=...>" stays a name.

// h('button', {type: 'button', onclick: fn}, 'Kick') -> <button>Kick</button>
// Attributes: className, properties (value, type, disabled...), on* listeners,
// data-* and aria-* through setAttribute. Children: nodes, strings, arrays, null.
export function h(tag, attrs, ...children) {
	const el = document.createElement(tag);
	for (const [key, value] of Object.entries(attrs || {})) {
		if (value === undefined || value === null || value === false) continue;
		if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
		else if (key.startsWith('data-') || key.startsWith('aria-') || key === 'role' || key === 'for')
			el.setAttribute(key, String(value));
		else el[key] = value;
	}
	append(el, children);
	return el;
}

export function append(el, children) {
	for (const child of children.flat(Infinity)) {
		if (child === null || child === undefined || child === false) continue;
		el.append(child instanceof Node ? child : document.createTextNode(String(child)));
	}
	return el;
}

export function clear(el) {
	while (el.firstChild) el.firstChild.remove();
	return el;
}

// "3 d 4 h", "12 min 5 s": a length of time for people.
export function duration(seconds) {
	seconds = Math.max(0, Math.floor(Number(seconds) || 0));
	const d = Math.floor(seconds / 86400), hr = Math.floor((seconds % 86400) / 3600);
	const min = Math.floor((seconds % 3600) / 60), s = seconds % 60;
	if (d) return `${d} d ${hr} h`;
	if (hr) return `${hr} h ${min} min`;
	if (min) return `${min} min ${s} s`;
	return `${s} s`;
}

// A Unix time (seconds) or an ISO 8601 text as local date and time; missing -> the fallback.
export function when(time, fallback = '') {
	if (time === null || time === undefined || time === '' || time === 0) return fallback;
	const date = typeof time === 'number' ? new Date(time * 1000) : new Date(String(time));
	return isNaN(date.getTime()) ? String(time) : date.toLocaleString();
}

export function bytes(n) {
	n = Number(n) || 0;
	const units = ['B', 'KiB', 'MiB', 'GiB'];
	let i = 0;
	while (n >= 1024 && i < units.length - 1) {
		n /= 1024;
		i++;
	}
	return `${n.toFixed(i ? 1 : 0)} ${units[i]}`;
}

// A text filter box over a list: calls onChange with the lower-cased query.
export function searchBox(label, onChange) {
	const input = h('input', {type: 'search', className: 'search', placeholder: label, 'aria-label': label});
	input.addEventListener('input', () => onChange(input.value.trim().toLowerCase()));
	return input;
}

export function matches(query, ...fields) {
	if (!query) return true;
	return fields.some((f) => String(f ?? '').toLowerCase().includes(query));
}
