#!/usr/bin/env python3
"""The printer application's web interface in a real browser.

Drives Debian's chromium headless over the DevTools protocol on a pipe (no
library beyond Python's own): opens every page the server links to, checks
each renders whole, posts the forms a user would (cartridge actions,
defaults, media, configuration, test page, adding and deleting a printer),
checks what each answers and that the server keeps serving, and keeps a
screenshot of every page in OUTDIR.

Usage: webif_test.py BASE-URL PRINTER OUTDIR [--after-jobs]
"""
import base64
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TIMEOUT = 30


class Browser:
    """Chromium with --remote-debugging-pipe: JSON messages ending in NUL,
    commands on fd 3, answers and events on fd 4."""

    def __init__(self, executable):
        self.profile = tempfile.mkdtemp(prefix="fcapp-chromium.")
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        # The child gets the pipe ends as its fds 3 and 4.
        def child_fds():
            r, w = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(r, 3)
            os.dup2(w, 4)
        self.proc = subprocess.Popen(
            [executable, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--remote-debugging-pipe",
             "--user-data-dir=" + self.profile, "--window-size=1200,900", "about:blank"],
            preexec_fn=child_fds, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.next_id = 0
        self.answers = {}
        self.events = queue.Queue()
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.call(domain + ".enable", session=True)
        # The test has no network beyond loopback: PAPPL's location map
        # would only hold up every page that embeds it.
        self.call("Network.setBlockedURLs", {"urls": ["*://*.openstreetmap.org/*"]}, session=True)

    def _read(self):
        buf = b""
        while True:
            chunk = os.read(self.from_chrome, 65536)
            if not chunk:
                with self.lock:
                    self.answers[None] = None
                    self.lock.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg:
                    with self.lock:
                        self.answers[msg["id"]] = msg
                        self.lock.notify_all()
                else:
                    self.events.put(msg)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(msg).encode() + b"\0")
        deadline = time.time() + TIMEOUT
        with self.lock:
            while self.next_id not in self.answers:
                if None in self.answers or time.time() > deadline:
                    raise RuntimeError("browser gave no answer to " + method)
                self.lock.wait(1)
            answer = self.answers.pop(self.next_id)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def wait_load(self):
        """Waits for the page's load event; returns the HTTP status of its
        document."""
        status = None
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            try:
                ev = self.events.get(timeout=1)
            except queue.Empty:
                continue
            if ev.get("method") == "Network.responseReceived" and \
                    ev["params"].get("type") == "Document":
                status = ev["params"]["response"]["status"]
            if ev.get("method") == "Page.loadEventFired":
                return status
        raise RuntimeError("page did not load")

    def goto(self, url):
        self.drain()
        self.call("Page.navigate", {"url": url}, session=True)
        return self.wait_load()

    def js(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % expression)
        return result["result"].get("value")

    def submit(self, expression):
        """Runs a script that submits a form, then waits for the answer."""
        self.drain()
        self.js(expression)
        return self.wait_load()

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Check:
    def __init__(self, base, outdir, tag):
        self.base, self.outdir, self.tag = base, outdir, tag
        self.failures = []
        self.shots = 0

    def fail(self, what):
        print("FAIL:", what, file=sys.stderr)
        self.failures.append(what)

    def alive(self, after):
        try:
            with urllib.request.urlopen(self.base + "/", timeout=10) as r:
                if r.status == 200:
                    return True
        except OSError as e:
            self.fail("server stopped serving after %s (%s)" % (after, e))
            return False
        self.fail("server answered / badly after %s" % after)
        return False

    def shot(self, browser, name):
        self.shots += 1
        slug = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-") or "home"
        browser.screenshot(os.path.join(self.outdir, "%s-%02d-%s.png" % (self.tag, self.shots, slug)))


def page_problem(browser):
    """What is wrong with the page shown, or None."""
    html = browser.js("document.documentElement.outerHTML")
    if not html.rstrip().endswith("</html>"):
        return "page cut short"
    if "fc-printer-app" not in browser.js("document.querySelector('.footer') ? "
                                          "document.querySelector('.footer').innerText : ''"):
        return "no footer"
    return None


def crawl(browser, check, printer):
    """Opens every page reachable from the home page on this server."""
    seen, todo = set(), ["/"]
    while todo and len(seen) < 80:
        path = todo.pop(0)
        if path in seen:
            continue
        seen.add(path)
        status = browser.goto(check.base + path)
        if status != 200 and not (status == 206 and path.endswith(".txt")):
            check.fail("%s answered %s" % (path, status))
            check.alive("GET " + path)
            continue
        if path.endswith(".txt"):
            check.alive("GET " + path)
            continue
        problem = page_problem(browser)
        if problem:
            check.fail("%s: %s" % (path, problem))
        check.shot(browser, path)
        links = browser.js("Array.from(document.querySelectorAll('a[href]'), a => a.href)")
        for link in links:
            if not link.startswith(check.base):
                continue
            target = link[len(check.base):].split("#")[0]
            if target and target not in seen and "?" not in target:
                todo.append(target)
        check.alive("GET " + path)
    for must in ("/", "/%s/" % printer, "/%s/cartridges" % printer, "/%s/supplies" % printer,
                 "/%s/media" % printer, "/%s/printing" % printer, "/%s/jobs" % printer,
                 "/%s/config" % printer, "/addprinter", "/config", "/logs"):
        if must not in seen:
            check.fail("no link leads to " + must)
    return seen


def banner(browser):
    return browser.js("document.querySelector('.banner') ? "
                      "document.querySelector('.banner').innerText : ''")


def post(browser, check, path, script, expect, name):
    """Opens path, runs script (which submits a form), checks the banner or
    page text of the answer for expect."""
    if browser.goto(check.base + path) != 200:
        check.fail("%s did not open" % path)
        return
    status = browser.submit(script)
    text = banner(browser) + " " + browser.js("document.body.innerText")
    if status not in (200, None) or not re.search(expect, text):
        check.fail("%s on %s: status %s, page says %r" % (name, path, status, text[:300]))
    check.shot(browser, name)
    check.alive(name)


def click_button(label):
    return ("(() => { const b = Array.from(document.querySelectorAll("
            "'input[type=submit],button')).find(e => (e.value || e.innerText) === %s);"
            " if (!b) throw new Error('no button'); b.click(); })()" % json.dumps(label))


def cartridge_actions(browser, check, printer):
    path = "/%s/cartridges" % printer
    for value, expect in (("install-position", "installation position"),
                          ("home", "Carrier sent home"),
                          ("new-black", "Ink levels reset"),
                          ("new-color", "Ink levels reset"),
                          ("new-second-color", "Ink levels reset")):
        script = ("document.querySelector('button[name=action][value=%s]').click()" % value)
        post(browser, check, path, script, expect, "cartridges " + value)
    if browser.goto(check.base + path) == 200:
        text = browser.js("document.body.innerText")
        if not re.search(r"Black ink:\s*100%", text):
            check.fail("black ink not full after a new cartridge: %r" % text[:300])


def forms(browser, check, printer):
    p = "/" + printer
    post(browser, check, p + "/printing", click_button("Save Changes"), "Changes saved",
         "printing defaults")
    post(browser, check, p + "/media", click_button("Save Changes"), "Changes saved", "media")
    post(browser, check, p + "/config",
         "document.querySelector('input[name=location]').value = 'Test bench';"
         + click_button("Save Changes"), "Changes saved|Test bench", "printer configuration")
    post(browser, check, "/config",
         "document.querySelector('input[name=organization]').value = 'fc test';"
         + click_button("Save Changes"), "Changes saved|fc test", "system configuration")
    for label, expect in (("Identify Printer", "Printer identified"),
                          ("Hold New Jobs", "Holding new jobs"),
                          ("Release Held New Jobs", "Released held new jobs"),
                          ("Pause Printing", "Printer paus"),
                          ("Resume Printing", "Printer resuming")):
        post(browser, check, p + "/", click_button(label), expect, label.lower())
    post(browser, check, p + "/", click_button("Print Test Page"), "Test page printed|Printed",
         "print test page")
    # Add a network printer through the form, see it, delete it.
    post(browser, check, "/addprinter",
         "document.querySelector('input[name=printer_name]').value = 'webadded';"
         "const d = document.querySelector('select[name=device_uri]'); d.value = 'socket';"
         "d.onchange(); document.querySelector('input[name=hostname]').value = '127.0.0.1';"
         "document.querySelector('select[name=driver_name]').value = 'fc_inkjet';"
         + click_button("Add Printer"), "webadded", "add printer")
    post(browser, check, "/webadded/delete", click_button("Confirm Delete Printer"),
         "Printers|Deleted|deleted", "delete printer")


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    base, printer, outdir = sys.argv[1].rstrip("/"), sys.argv[2], sys.argv[3]
    after_jobs = "--after-jobs" in sys.argv[4:]
    executable = shutil.which("chromium") or shutil.which("chromium-browser")
    if not executable:
        print("SKIP: chromium not installed")
        return 77
    os.makedirs(outdir, exist_ok=True)
    check = Check(base, outdir, "after-jobs" if after_jobs else "fresh")
    browser = Browser(executable)
    try:
        pages = crawl(browser, check, printer)
        print("opened %d pages" % len(pages))
        if not after_jobs:
            cartridge_actions(browser, check, printer)
            forms(browser, check, printer)
    finally:
        browser.close()
    print("%d screenshots in %s" % (check.shots, outdir))
    if check.failures:
        print("%d web interface check(s) failed" % len(check.failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
