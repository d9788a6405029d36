// The one way the page talks to the server: JSON in and out, the anti-forgery token on
// every state-changing request, and every failure turned into a message the owner sees.

let csrfToken = null;
let onSignedOut = () => {};
let showError = (text) => console.error(text);

export class ApiError extends Error {
	constructor(status, message) {
		super(message);
		this.status = status;
	}
}

// The token comes with the login answer. It is kept for this tab only (the session cookie
// itself is HttpOnly and never reaches the page), so a reload of the tab stays signed in.
export function setCsrf(token) {
	csrfToken = token || null;
	if (csrfToken) sessionStorage.setItem('qrvt.csrf', csrfToken);
	else sessionStorage.removeItem('qrvt.csrf');
}
csrfToken = sessionStorage.getItem('qrvt.csrf');

export function hasCsrf() {
	return !!csrfToken;
}

export function configure({signedOut, error}) {
	if (signedOut) onSignedOut = signedOut;
	if (error) showError = error;
}

// api('POST', '/api/players/3/kick', {reason: 'spam'}) -> the answer's JSON (or null).
// Options: quiet (no message on failure, for probes such as the start-up /api/me).
export async function api(method, path, body, {quiet = false} = {}) {
	const headers = {Accept: 'application/json'};
	if (body !== undefined) headers['Content-Type'] = 'application/json';
	if (method !== 'GET' && method !== 'HEAD' && csrfToken) headers['X-CSRF-Token'] = csrfToken;
	let response;
	try {
		response = await fetch(path, {
			method,
			headers,
			body: body === undefined ? undefined : JSON.stringify(body),
			credentials: 'same-origin',
			cache: 'no-store',
		});
	} catch {
		throw fail(new ApiError(0, 'The server cannot be reached.'), quiet);
	}
	const text = await response.text();
	let data = null;
	try {
		data = text ? JSON.parse(text) : null;
	} catch {
		data = null;
	}
	if (!response.ok) {
		const reason = data && typeof data.error === 'string' ? data.error : response.statusText || 'request failed';
		const error = new ApiError(response.status, `${method} ${path}: ${response.status} ${reason}`);
		error.data = data;
		if (response.status === 401 && path !== '/api/login') onSignedOut();
		throw fail(error, quiet);
	}
	return data;
}

function fail(error, quiet) {
	if (!quiet) showError(error.message);
	return error;
}

// Wraps an event handler that calls the API: its failure was already shown by api(), so
// it ends there instead of as an unhandled rejection.
export function act(handler) {
	return async (...args) => {
		try {
			await handler(...args);
		} catch (error) {
			if (!(error instanceof ApiError)) showError(String(error && error.message ? error.message : error));
		}
	};
}
