// The files chosen on this visit and the queue they go through: one request per file, two at
// a time, each with its row in the list.
import { TEXT, format } from "./texts.js";
import { displayName, formatClockTime, formatDuration, formatSize } from "./display.js";
import { authHeaders, storedPairing } from "./pairing.js";
import { errorText, parseJson } from "./requests.js";
import { wakeLock } from "./wake_lock.js";

// Two uploads at a time keep the link busy without starving either; the rest wait their turn.
const PARALLEL_UPLOADS = 2;
// The speed shown is the average over this recent window, so it follows changes quickly
// without jumping about with every progress event.
const SPEED_WINDOW_MS = 4000;

// The desktop's error texts, in the user's words.
const KNOWN_ERRORS = {
    "file too large": TEXT.tooLarge,
    "insufficient storage": TEXT.noSpace,
    "missing X-Filename header": TEXT.noName,
    "failed to process file: cancelled on this computer": TEXT.cancelledOnComputer,
};
const NOT_SAVED_PREFIX = "failed to process file: ";
// The computer takes no files for a while; Retry-After says for how many seconds, when it knows.
const PAUSED_ERROR = "receiving paused";

// What the row says of a computer that paused receiving, given its Retry-After header.
function pausedText(retryAfter) {
    if (retryAfter === null || !/^\d+$/.test(retryAfter))
        return TEXT.paused;
    const until = new Date(Date.now() + Number(retryAfter) * 1000);
    return format(TEXT.pausedUntil, { time: formatClockTime(until) });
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

// What became of the files, once none is on its way.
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

// The list of files, in `ui` (the elements of the page that show it); `removed` is called when
// the computer answers that it no longer knows this browser.
export function createTransfers(ui, removed) {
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
        // The file keeps its date on the computer; a browser that knows none sends none.
        if (Number.isFinite(self.file.lastModified))
            xhr.setRequestHeader("X-File-Modified", String(self.file.lastModified));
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
                self._answered(xhr.status, parseJson(xhr.responseText),
                               xhr.getResponseHeader("Retry-After"));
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
        const text = isFinite(left)
            ? format(TEXT.rate, { speed: speedText, time: formatDuration(left) })
            : format(TEXT.rateOnly, { speed: speedText });
        this._show(text, fraction);
    };

    Transfer.prototype._answered = function (status, body, retryAfter) {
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
        if (status === 503 && error === PAUSED_ERROR) {
            // The files still waiting would each be sent whole only to be turned away: they
            // wait for "Send the rest again" with this one.
            const reason = pausedText(retryAfter);
            transfers.failQueued(reason);
            this._fail(reason, true);
            return;
        }
        let reason;
        if (Object.prototype.hasOwnProperty.call(KNOWN_ERRORS, error))
            reason = KNOWN_ERRORS[error];
        else if (error.indexOf(NOT_SAVED_PREFIX) === 0)
            reason = format(TEXT.notSaved,
                            { detail: displayName(error.slice(NOT_SAVED_PREFIX.length)) });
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

        // The computer takes no files now: those still waiting fail with `reason`, and can be
        // sent again.
        failQueued: function (reason) {
            const queued = this.all.filter(function (t) {
                return t.state === "queued";
            });
            // The one answered is still sending meanwhile, so no other starts in its place.
            for (let i = 0; i < queued.length; ++i)
                queued[i]._fail(reason, true);
        },

        settled: function (transfer, text) {
            announce(format(TEXT.announce,
                            { name: displayName(transfer.file.name), outcome: text }));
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
                ui.summary.textContent =
                    this.all.length === 0 ? "" : summaryText(done, failed, cancelled);
            }
            ui.keepOpen.hidden = !active;
            ui.cancelAll.hidden = !active;
            ui.sendRest.hidden = !storedPairing() || !this.all.some(function (t) {
                return t.state === "failed" && t.retryable;
            });
            for (let i = 0; i < this.all.length; ++i) {
                const transfer = this.all[i];
                if (transfer.state === "failed" || transfer.state === "cancelled")
                    transfer._element(".file-again").hidden =
                        !transfer.canSendAgain || !storedPairing();
            }
        },

        active: function () {
            return this.count("queued") + this.count("sending") > 0;
        },
    };

    // Outcomes of single files are told to screen readers here; the rows themselves stay quiet
    // while their speed changes.
    function announce(text) {
        ui.announcer.textContent = text;
    }

    return transfers;
}
