// The "Send Text" box: the text goes to the computer's POST /text with this browser's
// credential, and the box says "Sent" (and empties) or why not, keeping the text to try again.
// One text is sent at a time, so that a second press while it travels sends no copy.

import { TEXT, format } from "./texts.js";
import { authHeaders, storedPairing } from "./pairing.js";
import { errorText, request } from "./requests.js";
import { displayName } from "./display.js";

export function setUpTextSender(form, input, state, removed) {
    let sending = false;
    form.addEventListener("submit", function (event) {
        event.preventDefault();
        const pairing = storedPairing();
        const text = input.value;
        if (!pairing || text === "" || sending)
            return;
        sending = true;
        state.textContent = "";
        const headers = authHeaders(pairing);
        headers["Content-Type"] = "text/plain; charset=utf-8";
        request("POST", "/text", headers, text)
            .then(function (answer) {
                if (answer.status === 200) {
                    state.textContent = TEXT.textSent;
                    if (input.value === text)
                        input.value = "";
                    return;
                }
                if (answer.status === 401 || answer.status === 403) {
                    removed();
                    return;
                }
                const error = errorText(answer.body);
                state.textContent = error
                    ? format(TEXT.computerError, { detail: displayName(error) })
                    : format(TEXT.httpStatus, { status: answer.status });
            })
            .catch(function () {
                state.textContent = TEXT.unreachable;
            })
            .finally(function () {
                sending = false;
            });
    });
}
