// The page a phone's browser opens from the pairing screen's QR code: it trades the one-time code
// in the address for a credential of its own, then sends the chosen files to the computer, one
// request per file, the file itself as the body.
//
// Everything the page shows that comes from the network or from a file's name is set with
// textContent, never parsed as markup. The script is written for the browsers of phones a few
// years old: no optional chaining, no look-behind in patterns, no class fields.
"use strict";

(function () {
    // Every text the page shows, in one place.
    const TEXT = {
        product: "Tessaril",
        heading: "Send files to your computer",
        pairing: "Pairing with the computer…",
        connecting: "Connecting to the computer…",
        noCode:
            "On the computer, open Pair New Device, choose \"No app? Send from the phone's browser\" and scan the code.",
        invalidCode:
            "This code has expired or was already used. On the computer, open Pair New Device, choose \"No app? Send from the phone's browser\" and scan the new code.",
        removed: "This browser was removed on the computer. Scan the code again to send files.",
        unreachable:
            "The computer cannot be reached. Is this phone on the same Wi-Fi as the computer, and is Tessaril running there?",
        computerError: "The computer answered with an error: {detail}",
        retry: "Retry",
        sendingTo: "Sending to {deviceName}",
        theComputer: "the computer",
        chooseFiles: "Choose files",
        dropHint: "Or drop files anywhere on this page.",
        dropHere: "Drop the files to send them",
        keepOpen: "Keep this page open until the files have arrived",
        files: "Files",
        cancelAll: "Cancel all",
        sendRest: "Send the rest again",
        cancel: "Cancel",
        cancelLabel: "Cancel {name}",
        sendAgain: "Send again",
        sendAgainLabel: "Send again {name}",
        progressLabel: "Sending {name}",
        waiting: "Waiting",
        sending: "Sending…",
        rate: "{speed}/s · {time} left",
        rateOnly: "{speed}/s",
        finishing: "Saving on the computer…",
        savedAs: "Saved as {name}",
        cancelled: "Cancelled",
        connectionLost: "The connection was lost",
        tooLarge: "Larger than the computer's upload limit",
        noSpace: "Not enough free space on the computer",
        cancelledOnComputer: "Cancelled on the computer",
        notSaved: "The computer could not save the file: {detail}",
        noName: "The file has no name",
        httpStatus: "The computer answered with an error (HTTP {status})",
        folder: "A folder cannot be sent: choose the files in it",
        announce: "{name}: {outcome}",
        allSent: "{count} files sent",
        oneSent: "1 file sent",
        partSent: "{count} sent",
        partFailed: "{count} failed",
        partCancelled: "{count} cancelled",
        progressSummary: "{done} of {total} sent",
        seconds: "{n} s",
        minutes: "{n} min",
        hours: "{h} h {m} min",
        bytes: "{n} B",
        kilobytes: "{n} KB",
        megabytes: "{n} MB",
        gigabytes: "{n} GB",
    };

    // What the page keeps between visits: the credential of this browser and the id it goes with.
    const STORAGE_DEVICE_ID = "tessaril.deviceId";
    const STORAGE_CREDENTIAL = "tessaril.credential";

    // Two uploads at a time keep the link busy without starving either; the rest wait their turn.
    const PARALLEL_UPLOADS = 2;
    // Claim and ping are small; past this the computer is taken as unreachable.
    const REQUEST_TIMEOUT_MS = 15000;
    // The speed shown is the average over this recent window, so it follows changes quickly
    // without jumping about with every progress event.
    const SPEED_WINDOW_MS = 4000;

    // Base64url, as the computer makes credentials; ids are printable ASCII. Anything else in the
    // storage was not written by this page and is not sent in a header.
    const CREDENTIAL_PATTERN = /^[A-Za-z0-9_-]{16,128}$/;
    const DEVICE_ID_PATTERN = /^[\x21-\x7E]{1,128}$/;

    // The desktop's error texts, in the user's words.
    const KNOWN_ERRORS = {
        "file too large": TEXT.tooLarge,
        "insufficient storage": TEXT.noSpace,
        "missing X-Filename header": TEXT.noName,
        "failed to process file: cancelled on this computer": TEXT.cancelledOnComputer,
    };
    const NOT_SAVED_PREFIX = "failed to process file: ";

    function format(text, values) {
        return text.replace(/\{(\w+)\}/g, function (whole, key) {
            return Object.prototype.hasOwnProperty.call(values, key) ? String(values[key]) : whole;
        });
    }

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

    // ---- Storage -----------------------------------------------------------------------------

    // localStorage can be missing or refuse writes (private modes, storage turned off): the
    // pairing then lasts as long as the page.
    const memory = {};

    function readStored(key) {
        try {
            const value = window.localStorage.getItem(key);
            if (value !== null)
                return value;
        } catch (e) {
            // Falls back to what this page holds.
        }
        return Object.prototype.hasOwnProperty.call(memory, key) ? memory[key] : null;
    }

    function writeStored(key, value) {
        memory[key] = value;
        try {
            window.localStorage.setItem(key, value);
        } catch (e) {
            // Kept in memory only.
        }
    }

    function forgetStored(key) {
        delete memory[key];
        try {
            window.localStorage.removeItem(key);
        } catch (e) {
            // Nothing was stored.
        }
    }

    function storedPairing() {
        const deviceId = readStored(STORAGE_DEVICE_ID);
        const credential = readStored(STORAGE_CREDENTIAL);
        if (!deviceId || !credential)
            return null;
        if (!DEVICE_ID_PATTERN.test(deviceId) || !CREDENTIAL_PATTERN.test(credential)) {
            forgetPairing();
            return null;
        }
        return { deviceId: deviceId, credential: credential };
    }

    function storePairing(deviceId, credential) {
        writeStored(STORAGE_DEVICE_ID, deviceId);
        writeStored(STORAGE_CREDENTIAL, credential);
    }

    function forgetPairing() {
        forgetStored(STORAGE_CREDENTIAL);
        forgetStored(STORAGE_DEVICE_ID);
    }

    function authHeaders(pairing) {
        return { Authorization: "Bearer " + pairing.credential, "X-Device-Id": pairing.deviceId };
    }

    // ---- Small requests: claim and ping ------------------------------------------------------

    // Resolves with { status, body } (body: the parsed JSON, or null), or rejects when the
    // computer could not be reached at all.
    function request(method, path, headers, body) {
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

    function parseJson(text) {
        try {
            const value = JSON.parse(text);
            return value !== null && typeof value === "object" ? value : null;
        } catch (e) {
            return null;
        }
    }

    function errorText(body) {
        return body && typeof body.error === "string" ? body.error : "";
    }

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
                if (answer.status === 200 && typeof body.deviceId === "string"
                    && typeof body.credential === "string" && DEVICE_ID_PATTERN.test(body.deviceId)
                    && CREDENTIAL_PATTERN.test(body.credential)) {
                    connection.pendingCode = null;
                    connection.note = "";
                    storePairing(body.deviceId, body.credential);
                    ping();
                    return;
                }
                if (answer.status === 403 || answer.status === 400) {
                    // The code is of no further use, whatever happens next.
                    connection.pendingCode = null;
                    if (storedPairing()) {
                        // This browser was paired before: it can still send, with its own
                        // credential.
                        connection.note = TEXT.invalidCode;
                        ping();
                    } else {
                        showStatus("error", TEXT.invalidCode);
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

    // ---- Names on the screen and in the header -----------------------------------------------

    // Control characters and the marks that reorder text ("photo<RLO>gpj.exe" showing as
    // "photoexe.jpg") are shown as a replacement character, so that a name reads as it is.
    const INVISIBLE_PATTERN = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

    function displayName(name) {
        return name.replace(INVISIBLE_PATTERN, "\uFFFD");
    }

    // encodeURIComponent throws on a lone surrogate, which some file systems allow in names;
    // such a half character goes as the replacement character.
    function wellFormed(text) {
        let result = "";
        for (let i = 0; i < text.length; ++i) {
            const unit = text.charCodeAt(i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    result += text[i] + text[i + 1];
                    ++i;
                    continue;
                }
                result += "\uFFFD";
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                result += "\uFFFD";
            } else {
                result += text[i];
            }
        }
        return result;
    }

    // ---- Sizes, speeds and times, as the desktop writes sizes --------------------------------

    function oneDecimal(value) {
        return (Math.floor(value * 10 + 0.5) / 10).toFixed(1);
    }

    function formatSize(bytes) {
        if (bytes < 1024)
            return format(TEXT.bytes, { n: bytes });
        if (bytes < 1048576)
            return format(TEXT.kilobytes, { n: oneDecimal(bytes / 1024) });
        if (bytes < 1073741824)
            return format(TEXT.megabytes, { n: oneDecimal(bytes / 1048576) });
        return format(TEXT.gigabytes, { n: oneDecimal(bytes / 1073741824) });
    }

    function formatDuration(seconds) {
        const whole = Math.max(1, Math.ceil(seconds));
        if (whole < 60)
            return format(TEXT.seconds, { n: whole });
        const minutes = Math.ceil(whole / 60);
        if (minutes < 60)
            return format(TEXT.minutes, { n: minutes });
        return format(TEXT.hours, { h: Math.floor(minutes / 60), m: minutes % 60 });
    }

    // ---- Keeping the screen on while sending -------------------------------------------------

    // A phone that locks its screen stops the page's uploads: while files are on their way the
    // page asks to keep the screen on, where the browser offers that.
    const wakeLock = {
        sentinel: null,
        pending: false,
        wanted: false,
        hold: function () {
            this.wanted = true;
            this._request();
        },
        release: function () {
            this.wanted = false;
            const sentinel = this.sentinel;
            this.sentinel = null;
            if (sentinel)
                sentinel.release().catch(function () {});
        },
        // The browser drops the lock whenever the page is hidden; it is asked for again when
        // the page shows while files are still on their way.
        visible: function () {
            if (this.wanted && !this.sentinel)
                this._request();
        },
        _request: function () {
            const self = this;
            if (self.sentinel || self.pending || !("wakeLock" in navigator)
                || document.visibilityState !== "visible")
                return;
            self.pending = true;
            navigator.wakeLock.request("screen").then(function (sentinel) {
                self.pending = false;
                if (!self.wanted || self.sentinel) {
                    sentinel.release().catch(function () {});
                    return;
                }
                self.sentinel = sentinel;
                sentinel.addEventListener("release", function () {
                    if (self.sentinel === sentinel)
                        self.sentinel = null;
                });
            }).catch(function () {
                self.pending = false;
                // Refused (low battery, a setting): the notice still asks to keep the page open.
            });
        },
    };

    document.addEventListener("visibilitychange", function () {
        if (document.visibilityState === "visible")
            wakeLock.visible();
    });

    // ---- The files -----------------------------------------------------------------------------

    // One file on its way: queued, sending, done, failed or cancelled. `retryable` marks a
    // failure that sending again may mend (the connection was lost); `canSendAgain` is false
    // for one that it cannot (a folder, a browser the computer removed).
    function Transfer(file) {
        this.file = file;
        this.state = "queued";
        this.xhr = null;
        this.samples = [];
        this.retryable = false;
        this.canSendAgain = true;
        // The pairing it was sent with.
        this.pairing = null;
        this.row = this._makeRow();
    }

    Transfer.prototype._makeRow = function () {
        const row = ui.rowTemplate.content.firstElementChild.cloneNode(true);
        row.querySelector(".file-name").textContent = displayName(this.file.name);
        row.querySelector(".file-size").textContent = formatSize(this.file.size);
        const progress = row.querySelector(".progress");
        progress.setAttribute("aria-label", format(TEXT.progressLabel,
                                                   { name: displayName(this.file.name) }));
        const cancel = row.querySelector(".file-cancel");
        cancel.textContent = TEXT.cancel;
        cancel.setAttribute("aria-label", format(TEXT.cancelLabel,
                                                 { name: displayName(this.file.name) }));
        const again = row.querySelector(".file-again");
        again.textContent = TEXT.sendAgain;
        again.setAttribute("aria-label", format(TEXT.sendAgainLabel,
                                                { name: displayName(this.file.name) }));
        const self = this;
        cancel.addEventListener("click", function () {
            self.cancel();
            // The button goes: the focus stays in the row, on the one that replaces it.
            if (!again.hidden)
                again.focus();
        });
        again.addEventListener("click", function () {
            transfers.sendAgain([self]);
            if (!cancel.hidden)
                cancel.focus();
        });
        return row;
    };

    Transfer.prototype._element = function (selector) {
        return this.row.querySelector(selector);
    };

    Transfer.prototype._show = function (stateText, fraction) {
        this.row.setAttribute("data-state", this.state);
        this._element(".file-state").textContent = stateText;
        const progress = this._element(".progress");
        if (typeof fraction === "number") {
            const percent = Math.max(0, Math.min(100, Math.round(fraction * 100)));
            progress.setAttribute("aria-valuenow", String(percent));
            this._element(".progress-fill").style.transform = "scaleX(" + fraction + ")";
        }
        const active = this.state === "queued" || this.state === "sending";
        this._element(".file-cancel").hidden = !active;
        this._element(".file-again").hidden =
            active || this.state === "done" || !this.canSendAgain || !storedPairing();
        progress.hidden = this.state === "failed" || this.state === "cancelled";
    };

    Transfer.prototype.queue = function () {
        this.state = "queued";
        this.retryable = false;
        this.canSendAgain = true;
        this.samples = [];
        this._show(TEXT.waiting, 0);
    };

    Transfer.prototype.send = function (pairing) {
        const self = this;
        const xhr = new XMLHttpRequest();
        self.xhr = xhr;
        self.pairing = pairing;
        self.state = "sending";
        self.samples = [{ time: Date.now(), loaded: 0 }];
        self._show(TEXT.sending, 0);

        xhr.open("POST", "/receive");
        const headers = authHeaders(pairing);
        xhr.setRequestHeader("Authorization", headers.Authorization);
        xhr.setRequestHeader("X-Device-Id", headers["X-Device-Id"]);
        xhr.setRequestHeader("X-Filename", encodeURIComponent(wellFormed(self.file.name)));
        xhr.responseType = "text";
        xhr.upload.addEventListener("progress", function (event) {
            if (self.xhr === xhr && event.lengthComputable)
                self._progress(event.loaded, event.total);
        });
        xhr.upload.addEventListener("load", function () {
            // Every byte is out; the computer writes the file to its disk before it answers.
            if (self.xhr === xhr)
                self._show(TEXT.finishing, 1);
        });
        xhr.addEventListener("load", function () {
            if (self.xhr === xhr)
                self._answered(xhr.status, parseJson(xhr.responseText));
        });
        xhr.addEventListener("error", function () {
            if (self.xhr === xhr)
                self._fail(TEXT.connectionLost, true);
        });
        xhr.addEventListener("timeout", function () {
            if (self.xhr === xhr)
                self._fail(TEXT.connectionLost, true);
        });
        // The File itself is the body: the browser reads it from the disk as it sends, never
        // holding it in memory whole.
        xhr.send(self.file);
    };

    Transfer.prototype._progress = function (loaded, total) {
        const now = Date.now();
        this.samples.push({ time: now, loaded: loaded });
        while (this.samples.length > 2 && now - this.samples[1].time > SPEED_WINDOW_MS)
            this.samples.shift();
        const first = this.samples[0];
        const elapsed = (now - first.time) / 1000;
        const fraction = total > 0 ? loaded / total : 1;
        if (loaded >= total) {
            this._show(TEXT.finishing, 1);
            return;
        }
        if (elapsed < 0.5 || loaded <= first.loaded) {
            this._show(TEXT.sending, fraction);
            return;
        }
        const speed = (loaded - first.loaded) / elapsed;
        const left = (total - loaded) / speed;
        const speedText = formatSize(Math.round(speed));
        this._show(isFinite(left) ? format(TEXT.rate, { speed: speedText, time: formatDuration(left) })
                                  : format(TEXT.rateOnly, { speed: speedText }),
                   fraction);
    };

    Transfer.prototype._answered = function (status, body) {
        if (status === 200 && body && body.success === true) {
            const saved = typeof body.filename === "string" && body.filename
                ? body.filename : this.file.name;
            this._finish("done", format(TEXT.savedAs, { name: displayName(saved) }));
            return;
        }
        if (status === 401 || status === 403) {
            // The pairing goes first, so that no other file starts with it; unless this browser
            // was paired anew while the file was on its way.
            const current = storedPairing();
            const same = current !== null && current.credential === this.pairing.credential;
            if (same)
                removed();
            this.canSendAgain = !same;
            this._finish("failed", TEXT.removed);
            return;
        }
        if (status === 0) {
            this._fail(TEXT.connectionLost, true);
            return;
        }
        const error = errorText(body);
        let reason;
        if (Object.prototype.hasOwnProperty.call(KNOWN_ERRORS, error))
            reason = KNOWN_ERRORS[error];
        else if (error.indexOf(NOT_SAVED_PREFIX) === 0)
            reason = format(TEXT.notSaved, { detail: displayName(error.slice(NOT_SAVED_PREFIX.length)) });
        else if (error)
            reason = displayName(error);
        else
            reason = format(TEXT.httpStatus, { status: status });
        this._fail(reason, false);
    };

    Transfer.prototype._fail = function (reason, retryable) {
        this.retryable = retryable;
        this._finish("failed", reason);
    };

    Transfer.prototype._finish = function (state, text) {
        this.xhr = null;
        this.state = state;
        this._show(text, state === "done" ? 1 : undefined);
        transfers.settled(this, text);
    };

    Transfer.prototype.cancel = function () {
        if (this.state !== "queued" && this.state !== "sending")
            return;
        const xhr = this.xhr;
        // Cleared first, so that the abort's own events are not taken for a failure.
        this.xhr = null;
        if (xhr)
            xhr.abort();
        this._finish("cancelled", TEXT.cancelled);
    };

    // Every file of this visit, in the order they were chosen, and the queue through them.
    const transfers = {
        all: [],
        _pumping: false,

        add: function (files) {
            const added = [];
            for (let i = 0; i < files.length; ++i) {
                const transfer = new Transfer(files[i].file);
                this.all.push(transfer);
                ui.list.appendChild(transfer.row);
                if (files[i].folder) {
                    transfer.canSendAgain = false;
                    transfer._finish("failed", TEXT.folder);
                } else {
                    added.push(transfer);
                }
            }
            ui.transfers.hidden = false;
            this.sendAgain(added);
        },

        sendAgain: function (list) {
            for (let i = 0; i < list.length; ++i)
                list[i].queue();
            this.pump();
        },

        sendRest: function () {
            this.sendAgain(this.all.filter(function (t) {
                return t.state === "failed" && t.retryable;
            }));
        },

        cancelAll: function () {
            // The queued first, so that a sending one that ends meanwhile starts none of them.
            const active = this.all.filter(function (t) {
                return t.state === "queued" || t.state === "sending";
            });
            active.sort(function (a, b) {
                return (a.state === "queued" ? 0 : 1) - (b.state === "queued" ? 0 : 1);
            });
            for (let i = 0; i < active.length; ++i)
                active[i].cancel();
        },

        // The computer no longer takes files from this browser: those still waiting will not
        // go. Those under way are left to end by themselves: the computer checked them when they
        // began, and may still save them.
        failQueuedForRemoval: function () {
            const queued = this.all.filter(function (t) {
                return t.state === "queued";
            });
            for (let i = 0; i < queued.length; ++i) {
                queued[i].canSendAgain = false;
                queued[i]._finish("failed", TEXT.removed);
            }
            this.update();
        },

        settled: function (transfer, text) {
            announce(format(TEXT.announce, { name: displayName(transfer.file.name), outcome: text }));
            this.pump();
        },

        pump: function () {
            // A file that settles while this loop starts others comes back here; once is enough.
            if (this._pumping)
                return;
            this._pumping = true;
            const pairing = storedPairing();
            let sending = this.count("sending");
            for (let i = 0; i < this.all.length && sending < PARALLEL_UPLOADS; ++i) {
                const transfer = this.all[i];
                if (transfer.state !== "queued")
                    continue;
                if (!pairing) {
                    transfer.canSendAgain = false;
                    transfer._finish("failed", TEXT.removed);
                    continue;
                }
                transfer.send(pairing);
                ++sending;
            }
            this._pumping = false;
            this.update();
        },

        count: function (state) {
            return this.all.filter(function (t) {
                return t.state === state;
            }).length;
        },

        update: function () {
            const queued = this.count("queued");
            const sending = this.count("sending");
            const done = this.count("done");
            const failed = this.count("failed");
            const cancelled = this.count("cancelled");
            const active = queued + sending > 0;
            if (active) {
                wakeLock.hold();
                ui.summary.textContent = format(TEXT.progressSummary,
                                                { done: done, total: this.all.length });
            } else {
                wakeLock.release();
                ui.summary.textContent = this.all.length === 0 ? "" : summaryText(done, failed, cancelled);
            }
            ui.keepOpen.hidden = !active;
            ui.cancelAll.hidden = !active;
            ui.sendRest.hidden = !storedPairing() || !this.all.some(function (t) {
                return t.state === "failed" && t.retryable;
            });
            for (let i = 0; i < this.all.length; ++i) {
                const transfer = this.all[i];
                if (transfer.state === "failed" || transfer.state === "cancelled")
                    transfer._element(".file-again").hidden = !transfer.canSendAgain || !storedPairing();
            }
        },

        active: function () {
            return this.count("queued") + this.count("sending") > 0;
        },
    };

    function summaryText(done, failed, cancelled) {
        if (failed === 0 && cancelled === 0)
            return done === 1 ? TEXT.oneSent : format(TEXT.allSent, { count: done });
        const parts = [format(TEXT.partSent, { count: done })];
        if (failed > 0)
            parts.push(format(TEXT.partFailed, { count: failed }));
        if (cancelled > 0)
            parts.push(format(TEXT.partCancelled, { count: cancelled }));
        return parts.join(", ");
    }

    // Outcomes of single files are told to screen readers here; the rows themselves stay quiet
    // while their speed changes.
    function announce(text) {
        ui.announcer.textContent = text;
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
})();
