// A secret the server shows only once (a one-time password, an API token): on the page
// until the owner says it was copied, then gone from the page.
import {clear, h} from '../dom.js';

export function showOnce(where, label, secret) {
	clear(where);
	const done = h('button', {type: 'button', onclick: () => clear(where)}, 'Done, I have copied it');
	where.append(h('section', {className: 'panel', role: 'status'}, h('p', {}, label), h('p', {className: 'secret'}, secret), done));
	done.focus();
}
