// XMLHttpRequest cases run the same way by the runtime (as a game script) and by headless
// Chromium (in a page): each case uses a fresh request object, records the handlers that
// fired (name:readyState), then status, statusText, final readyState, Content-Type and
// the body, and the next case starts once onloadend came (or a watchdog gave up).
// XHR_URLS maps peer names to base URLs and is set before this file runs.

var XHR_WATCHDOG_MS = 15000;
// After an abort inside a handler every event still due comes at once; a case that ends
// with no onloadend (an abort in onreadystatechange at DONE) is over this long after.
var XHR_SETTLE_MS = 500;
// How many frames (runtime) or ticks (browser) a reuse case's later() waits.
var XHR_LATER_FRAMES = 5;
var XHR_HANDLERS = ['onloadstart', 'onprogress', 'onload', 'onloadend', 'onreadystatechange', 'onabort',
                    'onerror', 'ontimeout'];

function xhrHex(buffer) {
    var bytes = new Uint8Array(buffer), out = [];
    for (var i = 0; i < bytes.length; i++) out.push(('0' + bytes[i].toString(16)).slice(-2));
    return out.join('');
}

// name -> {method, url, [body], [headers], [responseType], [timeout], [abort], [badHeader],
//          [abortIn], [nextInLoadend], [nextResponseType]} or {reuse, ends}
// reuse(r): drives one object through several requests with r.go(n) (open GET of the
// echo's n-th url of the case, and send; or of a url given whole), r.on(event, k, f)
// (f runs in the k-th handler call of 'event' or 'event:readyState') and r.later(f)
// (f runs a few frames later); every load adds 'body <echo summary>' to the events. The
// case ends at its ends-th onloadend.
// abortIn: the handler that calls abort() the first time it runs ('load', or with the
// readyState it must see, 'readystatechange:4'); the state abort() leaves is recorded as
// 'aborted:N'. nextInLoadend: a URL the first onloadend fetches with the same object
// (abort(), open(), send()), with the responseType nextResponseType when the case has
// one; the case ends at the second onloadend.
function xhrCases(u) {
    return {
        get_text: {method: 'GET', url: u.nginx + '/hello.txt'},
        get_mixed_case_method: {method: 'Get', url: u.nginx + '/hello.txt'},
        post_echo: {method: 'POST', url: u.python + '/echo', body: 'a=1&b=2', responseType: 'json'},
        put_echo: {method: 'PUT', url: u.python + '/echo', body: 'put body \u00e9', responseType: 'json'},
        delete_echo: {method: 'DELETE', url: u.python + '/echo', responseType: 'json'},
        header_folding: {method: 'GET', url: u.python + '/echo', responseType: 'json',
                         headers: [['X-A', '1'], ['X-A', '2']]},
        redirect_chain: {method: 'GET', url: u.nginx + '/r301'},
        not_found: {method: 'GET', url: u.nginx + '/missing.txt'},
        refused: {method: 'GET', url: u.refused + '/'},
        timeout: {method: 'GET', url: u.python + '/stall?ms=3000', timeout: 300},
        abort: {method: 'GET', url: u.python + '/slow?ms=2000', abort: true},
        gzip: {method: 'GET', url: u.nginx + '/big.txt'},
        arraybuffer: {method: 'GET', url: u.nginx + '/bytes.bin', responseType: 'arraybuffer'},
        json: {method: 'GET', url: u.nginx + '/data.json', responseType: 'json'},
        https_ca: {method: 'GET', url: u.https + '/hello.txt'},
        https_other_host: {method: 'GET', url: u.https_other + '/hello.txt'},
        https_no_ca: {method: 'GET', url: u.https + '/hello.txt'},
        file_url: {method: 'GET', url: 'file:///etc/hostname'},
        ftp_url: {method: 'GET', url: 'ftp://127.0.0.1' + u.refused.substring(u.refused.lastIndexOf(':')) + '/'},
        header_crlf: {method: 'GET', url: u.python + '/echo?crlf', responseType: 'json',
                      badHeader: ['X-Bad', 'a\r\nX-Injected: yes']},
        abort_in_loadstart: {method: 'GET', url: u.python + '/echo?abort-in-loadstart', abortIn: 'loadstart'},
        abort_in_readystatechange_done: {method: 'GET', url: u.nginx + '/hello.txt', abortIn: 'readystatechange:4'},
        abort_in_load: {method: 'GET', url: u.nginx + '/hello.txt', abortIn: 'load'},
        abort_in_abort: {method: 'GET', url: u.python + '/slow?ms=2000', abort: true, abortIn: 'abort'},
        abort_in_error: {method: 'GET', url: u.refused + '/', abortIn: 'error'},
        abort_in_timeout: {method: 'GET', url: u.python + '/stall?ms=3000', timeout: 300, abortIn: 'timeout'},
        next_in_loadend: {method: 'GET', url: u.nginx + '/hello.txt', nextInLoadend: u.nginx + '/data.json'},
        // The type set back to the default ('') for the next request: its text answer is
        // what response gives (recorded as JSON text, as the first request's type says).
        next_as_default_type: {method: 'GET', url: u.nginx + '/data.json', responseType: 'json',
                               nextInLoadend: u.nginx + '/hello.txt', nextResponseType: ''},
        // One object opened again (no abort) for its next request.
        reuse_from_load: {reuse: function (r) {
            r.go(1);
            r.on('load', 1, function () { r.go(2); });
        }, ends: 2},
        reuse_from_loadend: {reuse: function (r) {
            r.go(1);
            r.on('loadend', 1, function () { r.go(2); });
        }, ends: 2},
        reuse_from_readystatechange_done: {reuse: function (r) {
            r.go(1);
            r.on('readystatechange:4', 1, function () { r.go(2); });
        }, ends: 1},
        reuse_in_later_frame: {reuse: function (r) {
            r.go(1);
            r.on('loadend', 1, function () { r.later(function () { r.go(2); }); });
        }, ends: 2},
        reuse_retry_from_error: {reuse: function (r) {
            r.go(u.refused + '/');
            r.on('error', 1, function () { r.go(1); });
        }, ends: 2},
        reuse_retry_from_timeout: {reuse: function (r) {
            r.x.timeout = 300;
            r.go(u.python + '/stall?ms=3000');
            r.on('timeout', 1, function () { r.x.timeout = 0; r.go(1); });
        }, ends: 2},
        reuse_open_while_running: {reuse: function (r) {
            r.go(u.python + '/slow?ms=2000');
            r.later(function () { r.go(1); });
        }, ends: 1},
        reuse_open_right_after_send: {reuse: function (r) {
            r.go(u.python + '/slow?ms=2000');
            r.go(1);
        }, ends: 1},
        reuse_open_twice_before_send: {reuse: function (r) {
            r.x.open('GET', r.url(1));
            r.x.setRequestHeader('X-First', 'yes');
            r.go(2);
        }, ends: 1},
    };
}

// The echo's answer as a reuse case records it: the path asked for (less the client's
// tag) and the X- headers sent.
function xhrEchoSummary(text) {
    var r;
    try { r = JSON.parse(text); } catch (e) { return 'not an echo: ' + text.substring(0, 40); }
    var seen = [r.path.replace(/&by=[a-z]+/, '')];
    r.headers.forEach(function (h) { if (/^x-/i.test(h[0])) seen.push(h[0] + ': ' + h[1]); });
    return seen.join(' ');
}

function xhrBody(x, c) {
    if (c.reuse) return xhrEchoSummary(x.responseText);
    if (c.responseType === 'arraybuffer') return x.response ? xhrHex(x.response) : null;
    if (c.responseType === 'json') {
        var r = x.response;
        if (r && r.method !== undefined) {
            // The echo: what the server saw of the request, less the client's own headers.
            var seen = {method: r.method, body: r.body};
            r.headers.forEach(function (h) { if (/^x-/i.test(h[0])) seen[h[0]] = h[1]; });
            return JSON.stringify(seen);
        }
        return r === null ? null : JSON.stringify(r);
    }
    return x.responseText;
}

// Runs the named cases one after the other; report(record) per case, done() at the end.
// step() drives it: call it every frame (runtime) or from a timer (browser).
function XhrRunner(names, urls, report, done) {
    var cases = xhrCases(urls), index = -1, current = null;
    function start(name) {
        var c = cases[name], x = new XMLHttpRequest(), rec = {name: name, events: [], threw: false};
        var run = {rec: rec, x: x, finished: false, started: Date.now(), aborted: false, loadends: 0};
        current = run;
        if (c.reuse) return startReuse(c, run);
        XHR_HANDLERS.forEach(function (h) {
            x[h] = function () {
                var event = h.substring(2);
                rec.events.push(event + ':' + x.readyState);
                if (!run.aborted && (c.abortIn === event || c.abortIn === event + ':' + x.readyState)) {
                    run.aborted = Date.now();
                    x.abort();
                    rec.events.push('aborted:' + x.readyState);
                }
                if (h !== 'onloadend') return;
                if (++run.loadends === 1 && c.nextInLoadend) {
                    x.abort();
                    if (c.nextResponseType !== undefined) x.responseType = c.nextResponseType;
                    x.open('GET', c.nextInLoadend);
                    x.send();
                    return;
                }
                run.finished = true;
            };
        });
        x.open(c.method, c.url);
        if (c.responseType) x.responseType = c.responseType;
        if (c.timeout) x.timeout = c.timeout;
        (c.headers || []).forEach(function (h) { x.setRequestHeader(h[0], h[1]); });
        if (c.badHeader) {
            try { x.setRequestHeader(c.badHeader[0], c.badHeader[1]); } catch (e) { rec.threw = true; }
        }
        x.send(c.body === undefined ? null : c.body);
        if (c.abort) x.abort();
    }
    function startReuse(c, run) {
        var x = run.x, rec = run.rec, hooks = [], counts = {};
        var r = {
            x: x,
            url: function (n) { return urls.python + '/echo?reuse=' + rec.name + '-' + n + '&by=' + urls.by; },
            go: function (target) {
                x.open('GET', typeof target === 'number' ? r.url(target) : target);
                x.send();
            },
            on: function (event, k, f) { hooks.push({event: event, k: k, f: f}); },
            later: function (f) { run.later = {frames: XHR_LATER_FRAMES, f: f}; },
        };
        XHR_HANDLERS.forEach(function (h) {
            x[h] = function () {
                var event = h.substring(2), state = event + ':' + x.readyState;
                rec.events.push(state);
                if (event === 'load') rec.events.push('body ' + xhrEchoSummary(x.responseText));
                [event, state].forEach(function (key) {
                    counts[key] = (counts[key] || 0) + 1;
                    hooks.forEach(function (hook) { if (hook.event === key && hook.k === counts[key]) hook.f(); });
                });
                if (event === 'loadend' && ++run.loadends === c.ends) run.finished = true;
            };
        });
        c.reuse(r);
    }
    function finish() {
        var x = current.x, rec = current.rec, c = cases[rec.name];
        rec.status = x.status;
        rec.statusText = x.statusText;
        rec.readyState = x.readyState;
        rec.contentType = x.getResponseHeader('Content-Type');
        rec.body = xhrBody(x, c);
        report(rec);
        current = null;
    }
    this.step = function () {
        if (current && current.later && --current.later.frames === 0) {
            var f = current.later.f;
            current.later = null;
            f();
        }
        if (current) {
            var settled = current.aborted && Date.now() - current.aborted >= XHR_SETTLE_MS;
            if (!current.finished && !settled && Date.now() - current.started < XHR_WATCHDOG_MS) return;
            if (!current.finished && !settled) current.rec.events.push('watchdog');
            finish();
        }
        if (++index >= names.length) {
            if (index === names.length) done();
            return;
        }
        start(names[index]);
    };
}
