// Live console: the server log as it arrives (Server-Sent Events), and a command line
// with history (up and down arrows) for accounts allowed to type.
import {act, api} from '../api.js';
import {h} from '../dom.js';

const MAX_LINES = 2000;
let source = null;
let retry = null;

export function render(main, ctx) {
	const out = h('div', {className: 'console', id: 'console-output', role: 'log', 'aria-live': 'polite', tabIndex: 0});
	const state = h('span', {className: 'status-dot', id: 'console-state'}, 'connecting…');
	main.append(h('h1', {}, 'Console ', state), out);

	const add = (text, className) => {
		const stick = out.scrollTop + out.clientHeight >= out.scrollHeight - 4;
		out.append(h('div', {className}, text));
		while (out.childElementCount > MAX_LINES) out.firstElementChild.remove();
		if (stick) out.scrollTop = out.scrollHeight;
	};

	// The first connection brings the recent lines; after a lost connection the page
	// connects again without them, so nothing shows twice.
	const connect = (history) => {
		source = new EventSource(`/api/console/stream${history ? '' : '?history=0'}`);
		source.addEventListener('open', () => (state.textContent = 'live'));
		source.addEventListener('message', (event) => {
			for (const line of String(event.data).split('\n')) add(line);
		});
		source.addEventListener('error', () => {
			if (!source) return;
			source.close();
			state.textContent = 'disconnected, trying again…';
			retry = setTimeout(() => connect(false), 3000);
		});
	};
	connect(true);

	if (!ctx.can('console.write')) return;
	const history = [];
	let position = 0;
	const input = h('input', {id: 'console-input', autocomplete: 'off', spellcheck: false, 'aria-label': 'Console command', placeholder: 'Command, e.g. help'});
	const form = h('form', {className: 'console-line'}, input, h('button', {type: 'submit', className: 'primary'}, 'Run'));
	input.addEventListener('keydown', (event) => {
		if (event.key === 'ArrowUp' && position > 0) {
			position--;
			input.value = history[position];
			event.preventDefault();
		} else if (event.key === 'ArrowDown' && position < history.length) {
			position++;
			input.value = history[position] ?? '';
			event.preventDefault();
		}
	});
	form.addEventListener('submit', act(async (event) => {
		event.preventDefault();
		const line = input.value.trim();
		if (!line) return;
		if (history[history.length - 1] !== line) history.push(line);
		position = history.length;
		input.value = '';
		add(`> ${line}`, 'cmd');
		const answer = await api('POST', '/api/console', {line});
		// Without the live log the answer's lines are the only output the owner sees.
		if (!ctx.can('console.read')) for (const l of (answer && answer.lines) || []) add(l, 'reply');
	}));
	main.append(form);
	input.focus();
}

export function stop() {
	clearTimeout(retry);
	if (source) source.close();
	source = null;
}
