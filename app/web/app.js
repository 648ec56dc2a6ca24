// The page a phone's browser opens from the pairing screen's QR code: it trades the one-time code
// in the address for a credential of its own, then sends the chosen files to the computer, one
// request per file, the file itself as the body.
//
// Everything the page shows that comes from the network or from a file's name is set with
// textContent, never parsed as markup. The modules are written for the browsers of phones a few
// years old: no optional chaining, no look-behind in patterns, no class fields.
import { TEXT, format } from "./texts.js";
import { displayName } from "./display.js";
import {
    authHeaders, forgetPairing, isValidPairing, storePairing, storedPairing,
} from "./pairing.js";
import { errorText, request } from "./requests.js";
import { setUpTextSender } from "./text_sender.js";
import { createTransfers } from "./transfers.js";

function $(id) {
    return document.getElementById(id);
}

const ui = {
    status: $("status"),
    statusText: $("status-text"),
    statusNote: $("status-note"),
    retry: $("retry"),
    picker: $("picker"),
    input: $("file-input"),
    choose: $("choose"),
    keepOpen: $("keep-open"),
    transfers: $("transfers"),
    summary: $("summary"),
    sendRest: $("send-rest"),
    cancelAll: $("cancel-all"),
    list: $("file-list"),
    announcer: $("announcer"),
    rowTemplate: $("file-row"),
};

const transfers = createTransfers(ui, removed);
setUpTextSender($("send-text"), $("text-input"), $("text-state"), removed);

// ---- The connection to the computer ------------------------------------------------------

// "busy", "ready", "info" (what to do to pair), "error" (with Retry where trying again can help).
function showStatus(kind, text, options) {
    const opts = options || {};
    ui.status.setAttribute("data-kind", kind);
    ui.statusText.textContent = text;
    ui.statusNote.textContent = opts.note || "";
    ui.statusNote.hidden = !opts.note;
    ui.retry.hidden = !opts.retry;
    ui.picker.hidden = kind !== "ready";
}

const connection = {
    // A code from the address still to be traded; kept so that Retry can trade it when the
    // first attempt did not reach the computer.
    pendingCode: null,
    // A note that stays under the status (the code from the address had expired, but this
    // browser was paired before).
    note: "",
    ready: false,
    // Counts the attempts to connect: the answer to one that another has replaced (a second
    // tap on Retry, a new code) changes nothing.
    attempt: 0,
};

// Takes the code out of the address, if it holds one. The code is used once: it leaves the
// address at once, so that it is neither kept in the history nor sent on by a reload or a
// shared link.
function takeCode() {
    const hash = window.location.hash;
    if (hash.length === 0)
        return false;
    history.replaceState(null, "", window.location.pathname);
    if (hash.length === 1)
        return false;
    connection.pendingCode = hash.slice(1);
    return true;
}

function start() {
    takeCode();
    connect();
    // A code scanned while this page is open may come to the same page as a new fragment,
    // without loading it again.
    window.addEventListener("hashchange", function () {
        if (takeCode())
            connect();
    });
}

function connect() {
    connection.ready = false;
    ++connection.attempt;
    if (connection.pendingCode !== null)
        claim(connection.pendingCode);
    else if (storedPairing())
        ping();
    else
        showStatus("info", TEXT.noCode);
}

function claim(code) {
    const attempt = connection.attempt;
    showStatus("busy", TEXT.pairing);
    request("POST", "/browser/claim", { "Content-Type": "application/json" },
            JSON.stringify({ code: code }))
        .then(function (answer) {
            if (attempt !== connection.attempt)
                return;
            const body = answer.body || {};
            if (answer.status === 200 && isValidPairing(body.deviceId, body.credential)) {
                connection.pendingCode = null;
                connection.note = "";
                storePairing(body.deviceId, body.credential);
                ping();
                return;
            }
            if (answer.status === 403 || answer.status === 400 || answer.status === 409) {
                // The code is of no further use, whatever happens next: refused, or used up on
                // a computer that has no room for another device.
                connection.pendingCode = null;
                const why = answer.status === 409 ? TEXT.listFull : TEXT.invalidCode;
                if (storedPairing()) {
                    // This browser was paired before: it can still send, with its own
                    // credential.
                    connection.note = why;
                    ping();
                } else {
                    showStatus("error", why);
                }
                return;
            }
            showStatus("error", computerErrorText(answer), { retry: true });
        })
        .catch(function () {
            if (attempt === connection.attempt)
                showStatus("error", TEXT.unreachable, { retry: true });
        });
}

function ping() {
    const attempt = connection.attempt;
    const pairing = storedPairing();
    if (!pairing) {
        showStatus("info", TEXT.noCode);
        return;
    }
    showStatus("busy", TEXT.connecting);
    request("GET", "/ping", authHeaders(pairing))
        .then(function (answer) {
            if (attempt !== connection.attempt)
                return;
            if (answer.status === 200) {
                const name = answer.body && typeof answer.body.deviceName === "string"
                        && answer.body.deviceName
                    ? displayName(answer.body.deviceName)
                    : TEXT.theComputer;
                connection.ready = true;
                showStatus("ready", format(TEXT.sendingTo, { deviceName: name }),
                           { note: connection.note });
                return;
            }
            if (answer.status === 401 || answer.status === 403) {
                removed();
                return;
            }
            showStatus("error", computerErrorText(answer), { retry: true });
        })
        .catch(function () {
            if (attempt === connection.attempt)
                showStatus("error", TEXT.unreachable, { retry: true });
        });
}

function computerErrorText(answer) {
    const error = errorText(answer.body);
    return error ? format(TEXT.computerError, { detail: displayName(error) })
                 : format(TEXT.httpStatus, { status: answer.status });
}

// The computer no longer knows this browser: its credential is of no use any more.
function removed() {
    forgetPairing();
    connection.ready = false;
    connection.note = "";
    showStatus("error", TEXT.removed);
    transfers.failQueuedForRemoval();
}

// ---- Choosing and dropping ---------------------------------------------------------------

ui.choose.addEventListener("click", function () {
    ui.input.click();
});

ui.input.addEventListener("change", function () {
    const files = Array.prototype.slice.call(ui.input.files || []);
    // Cleared, so that choosing the same file again is a change too.
    ui.input.value = "";
    if (files.length > 0 && connection.ready)
        transfers.add(files.map(function (file) {
            return { file: file, folder: false };
        }));
});

function carriesFiles(event) {
    const types = event.dataTransfer ? event.dataTransfer.types : null;
    return !!types && Array.prototype.indexOf.call(types, "Files") >= 0;
}

let dragDepth = 0;

function setDropping(on) {
    document.body.classList.toggle("dropping", on);
}

document.addEventListener("dragenter", function (event) {
    if (!carriesFiles(event))
        return;
    event.preventDefault();
    ++dragDepth;
    setDropping(connection.ready);
});
document.addEventListener("dragleave", function (event) {
    if (!carriesFiles(event))
        return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0)
        setDropping(false);
});
document.addEventListener("dragover", function (event) {
    if (!carriesFiles(event))
        return;
    // Also where nothing can be sent: a file dropped beside the target would otherwise be
    // opened by the browser in place of this page.
    event.preventDefault();
    event.dataTransfer.dropEffect = connection.ready ? "copy" : "none";
});
document.addEventListener("drop", function (event) {
    if (!carriesFiles(event))
        return;
    event.preventDefault();
    dragDepth = 0;
    setDropping(false);
    if (!connection.ready)
        return;
    const dropped = [];
    const items = event.dataTransfer.items;
    const files = event.dataTransfer.files;
    for (let i = 0; i < files.length; ++i) {
        // A folder arrives as a File that cannot be read; the entry tells which it is.
        let folder = false;
        const item = items && items.length === files.length ? items[i] : null;
        if (item && typeof item.webkitGetAsEntry === "function") {
            const entry = item.webkitGetAsEntry();
            folder = !!entry && entry.isDirectory;
        }
        dropped.push({ file: files[i], folder: folder });
    }
    if (dropped.length > 0)
        transfers.add(dropped);
});

// ---- Buttons of the list and the status --------------------------------------------------

ui.retry.addEventListener("click", function () {
    connect();
});
ui.sendRest.addEventListener("click", function () {
    transfers.sendRest();
});
ui.cancelAll.addEventListener("click", function () {
    transfers.cancelAll();
});

// Leaving the page mid-way stops the uploads: the browser asks first.
window.addEventListener("beforeunload", function (event) {
    if (transfers.active()) {
        event.preventDefault();
        event.returnValue = "";
    }
});

// ---- The page's own texts ----------------------------------------------------------------

const texts = document.querySelectorAll("[data-text]");
for (let i = 0; i < texts.length; ++i)
    texts[i].textContent = TEXT[texts[i].getAttribute("data-text")];
document.title = TEXT.product;

start();
