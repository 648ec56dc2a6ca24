// The upload page's list of files as the computer's answers leave it: the page's own modules,
// run in Node.js over small stand-ins for the page's elements and for XMLHttpRequest.
//
// Prints what Qt Test prints (PASS, FAIL! with the place), so that tests/run_test and CTest read
// it as they read the Qt tests.
//
//   node page_answers.mjs WEB_FOLDER
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const TEST = "TestPageAnswers";

// ---- Stand-ins for the browser --------------------------------------------------------------

// An element with what the page uses of one: classes, attributes, children, listeners.
class Element {
    constructor(className, children = []) {
        this.className = className;
        this.children = children;
        this.attributes = {};
        this.listeners = {};
        this.hidden = false;
        this.textContent = "";
        this.style = {};
    }
    cloneNode() {
        return new Element(this.className, this.children.map((child) => child.cloneNode()));
    }
    querySelector(selector) {
        const name = selector.slice(1);
        for (const child of this.children) {
            if (child.className.split(" ").includes(name))
                return child;
            const found = child.querySelector(selector);
            if (found)
                return found;
        }
        return null;
    }
    setAttribute(name, value) {
        this.attributes[name] = String(value);
    }
    addEventListener(type, listener) {
        (this.listeners[type] = this.listeners[type] || []).push(listener);
    }
    appendChild(child) {
        this.children.push(child);
    }
    focus() {}
}

// A file row as the page's template holds it.
function rowTemplate() {
    const row = new Element("file", [
        new Element("file-name"),
        new Element("file-actions", [new Element("file-cancel"), new Element("file-again")]),
        new Element("file-meta", [new Element("file-size"), new Element("file-state")]),
        new Element("progress", [new Element("progress-fill")]),
    ]);
    return { content: { firstElementChild: row } };
}

// Every request the page made, in order; a test answers them.
const requests = [];

class FakeRequest {
    constructor() {
        this.listeners = {};
        this.upload = { addEventListener() {} };
        this.headers = {};
        this.answerHeaders = {};
        requests.push(this);
    }
    open(method, target) {
        this.method = method;
        this.target = target;
    }
    setRequestHeader(name, value) {
        this.headers[name] = value;
    }
    addEventListener(type, listener) {
        this.listeners[type] = listener;
    }
    send(body) {
        this.body = body;
    }
    abort() {}
    getResponseHeader(name) {
        return Object.prototype.hasOwnProperty.call(this.answerHeaders, name)
            ? this.answerHeaders[name] : null;
    }
    // The computer's answer arrives.
    answer(status, body, headers = {}) {
        this.status = status;
        this.responseText = body;
        this.answerHeaders = headers;
        this.listeners.load();
    }
}

globalThis.XMLHttpRequest = FakeRequest;
globalThis.document = { visibilityState: "hidden", addEventListener() {} };
Object.defineProperty(globalThis, "navigator", { value: {}, configurable: true });

// ---- The page's modules ---------------------------------------------------------------------

// The page's modules are ES modules named .js, as a browser takes them; Node.js takes such files
// as modules only below a package.json that says so.
async function loadPage(webFolder) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tessaril-page-"));
    for (const name of fs.readdirSync(webFolder)) {
        if (name.endsWith(".js"))
            fs.copyFileSync(path.join(webFolder, name), path.join(folder, name));
    }
    fs.writeFileSync(path.join(folder, "package.json"), '{"type":"module"}');
    const load = (name) => import(pathToFileURL(path.join(folder, name)).href);
    const modules = {
        transfers: await load("transfers.js"),
        pairing: await load("pairing.js"),
        texts: await load("texts.js"),
    };
    fs.rmSync(folder, { recursive: true, force: true });
    return modules;
}

const page = await loadPage(process.argv[2]);
page.pairing.storePairing("browser-1", "c".repeat(22));

// A fresh list of files with the elements it shows.
function newList() {
    requests.length = 0;
    const ui = {
        rowTemplate: rowTemplate(),
        list: new Element("file-list"),
        transfers: new Element("transfers"),
        summary: new Element("summary"),
        keepOpen: new Element("keep-open"),
        cancelAll: new Element("cancel-all"),
        sendRest: new Element("send-rest"),
        announcer: new Element("announcer"),
    };
    const transfers = page.transfers.createTransfers(ui, () => {});
    return { ui, transfers };
}

function choose(list, ...names) {
    list.transfers.add(names.map((name) => ({ file: { name: name, size: 1000 } })));
}

function states(list) {
    return list.ui.list.children.map((row) =>
        row.querySelector(".file-name").textContent + ": "
        + row.querySelector(".file-state").textContent);
}

// 09:26:53 in Berlin, where the tests run.
const now = Date.UTC(2025, 2, 14, 8, 26, 53);
Date.now = () => now;

const paused = '{"error":"receiving paused"}';

// ---- The cases ------------------------------------------------------------------------------

const cases = {
    // A computer that paused says until when: the file waits for "Send the rest again", and so
    // do the files not sent yet, which are not sent only to be turned away.
    pausedWithAnEnd() {
        const list = newList();
        choose(list, "a.jpg", "b.jpg", "c.jpg");
        assert.equal(requests.length, 2);
        requests[0].answer(503, paused, { "Retry-After": "1807" });
        const until = new Date(now + 1807 * 1000)
            .toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
        assert.match(until, /57/);
        const text = "The computer has paused receiving until " + until + ". Try again then.";
        assert.deepEqual(states(list), ["a.jpg: " + text, "b.jpg: Sending…", "c.jpg: " + text]);
        assert.equal(requests.length, 2);
        assert.equal(list.ui.sendRest.hidden, false);

        requests[1].answer(200, '{"success":true,"filename":"b.jpg"}');
        list.transfers.sendRest();
        assert.equal(requests.length, 4);
        assert.deepEqual(requests.slice(2).map((request) => request.headers["X-Filename"]),
                         ["a.jpg", "c.jpg"]);
    },

    // Paused until resumed: no time to give.
    pausedWithoutAnEnd() {
        const list = newList();
        choose(list, "a.jpg");
        requests[0].answer(503, paused);
        assert.deepEqual(states(list),
                         ["a.jpg: The computer has paused receiving. Try again later."]);
        assert.equal(list.ui.sendRest.hidden, false);
    },

    // Any other 503 is an error like any other.
    otherUnavailable() {
        const list = newList();
        choose(list, "a.jpg", "b.jpg", "c.jpg");
        requests[0].answer(503, "");
        assert.deepEqual(states(list), ["a.jpg: The computer answered with an error (HTTP 503)",
                                        "b.jpg: Sending…", "c.jpg: Sending…"]);
    },

    // The file's own date goes with it, where the browser knows one.
    sendsTheFileDate() {
        const list = newList();
        list.transfers.add([{ file: { name: "dated.jpg", size: 10, lastModified: 1700000000123 } },
                            { file: { name: "undated.jpg", size: 10 } },
                            { file: { name: "nan.jpg", size: 10, lastModified: NaN } }]);
        for (let answered = 0; answered < requests.length && answered < 3; ++answered)
            requests[answered].answer(200, '{"success":true,"filename":"x"}');
        assert.deepEqual(requests.map((request) => [request.headers["X-Filename"],
                                                    request.headers["X-File-Modified"]]),
                         [["dated.jpg", "1700000000123"], ["undated.jpg", undefined],
                          ["nan.jpg", undefined]]);
    },
};

let failed = 0;
console.log(`********* Start testing of ${TEST} *********`);
for (const [name, run] of Object.entries(cases)) {
    try {
        run();
        console.log(`PASS   : ${TEST}::${name}()`);
    } catch (failure) {
        ++failed;
        const place = (failure.stack || "").split("\n").find((line) => line.includes(".mjs"));
        console.log(`FAIL!  : ${TEST}::${name}() ${failure.message}\n   Loc: [${place || "?"}]`);
    }
}
const passed = Object.keys(cases).length - failed;
console.log(`Totals: ${passed} passed, ${failed} failed, 0 skipped`);
console.log(`********* Finished testing of ${TEST} *********`);
process.exit(failed === 0 ? 0 : 1);
