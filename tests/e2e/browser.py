"""Headless Chromium for the end-to-end tests where a browser's own behaviour matters (CORS, cookies, pages)."""
import contextlib
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-quic", "--no-first-run", "--disable-component-update", "--disable-sync"]


@contextlib.contextmanager
def chromium(extra_flags=()):
    """One headless Chromium with a fresh profile."""
    profile = tempfile.mkdtemp(prefix="sorvane-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in [*CHROMIUM_FLAGS, *extra_flags, f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    driver.set_script_timeout(30)
    driver.set_page_load_timeout(30)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


# Runs fetch() in the page and hands back {"status", "body"}, or {"error"} when the browser refuses
# the answer to the page. Arguments: url, fetch options.
FETCH_SCRIPT = """
const [url, init, done] = arguments;
fetch(url, init)
  .then(async (response) => done({status: response.status, body: await response.text()}))
  .catch((error) => done({error: String(error)}));
"""


def page_fetch(driver, url, **init):
    return driver.execute_async_script(FETCH_SCRIPT, url, init)
