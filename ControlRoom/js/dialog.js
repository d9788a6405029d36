// A modal form: fields, a title, and a submit that may fail (the form then stays open).
import {act} from './api.js';
import {h} from './dom.js';

// ask({title, fields: [{name, label, type, value, options, required}], submit: 'Kick', danger})
// -> resolves with {name: value} once onSubmit(values) succeeded, or null when cancelled.
export function ask({title, fields, submit, danger = false, onSubmit}) {
	return new Promise((resolve) => {
		const inputs = {};
		const rows = fields.map((f) => {
			let input;
			if (f.options) {
				input = h('select', {name: f.name}, f.options.map(([value, text]) => h('option', {value}, text)));
				if (f.value !== undefined) input.value = f.value;
			} else {
				input = h('input', {name: f.name, type: f.type || 'text', value: f.value ?? '', required: !!f.required, maxLength: f.maxLength || 200});
			}
			inputs[f.name] = input;
			return h('label', {}, f.label, input);
		});
		const cancel = h('button', {type: 'button'}, 'Cancel');
		const ok = h('button', {type: 'submit', className: danger ? 'danger' : 'primary'}, submit);
		const form = h('form', {className: 'stack', method: 'dialog'}, rows, h('div', {className: 'buttons'}, cancel, ok));
		const dialog = h('dialog', {'aria-label': title}, h('h2', {}, title), form);
		let result = null;
		cancel.addEventListener('click', () => dialog.close());
		dialog.addEventListener('close', () => {
			dialog.remove();
			resolve(result);
		});
		form.addEventListener('submit', act(async (event) => {
			event.preventDefault();
			const values = {};
			for (const [name, input] of Object.entries(inputs)) values[name] = input.value;
			ok.disabled = true;
			try {
				await onSubmit(values);
				result = values;
				dialog.close();
			} finally {
				ok.disabled = false;
			}
		}));
		document.body.append(dialog);
		dialog.showModal();
	});
}
