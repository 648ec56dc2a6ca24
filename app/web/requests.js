// The small requests to the computer (the claim and the ping) and the reading of its answers.

// Claim and ping are small; past this the computer is taken as unreachable.
const REQUEST_TIMEOUT_MS = 15000;

// Resolves with { status, body } (body: the parsed JSON, or null), or rejects when the
// computer could not be reached at all.
export function request(method, path, headers, body) {
    const controller = new AbortController();
    const timer = setTimeout(function () {
        controller.abort();
    }, REQUEST_TIMEOUT_MS);
    return fetch(path, {
        method: method,
        headers: headers,
        body: body,
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        referrerPolicy: "no-referrer",
        signal: controller.signal,
    })
        .then(function (response) {
            return response.text().then(function (text) {
                return { status: response.status, body: parseJson(text) };
            });
        })
        .finally(function () {
            clearTimeout(timer);
        });
}

export function parseJson(text) {
    try {
        const value = JSON.parse(text);
        return value !== null && typeof value === "object" ? value : null;
    } catch (e) {
        return null;
    }
}

export function errorText(body) {
    return body && typeof body.error === "string" ? body.error : "";
}
