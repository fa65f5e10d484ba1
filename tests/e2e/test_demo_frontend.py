"""The demo front end as a newcomer meets it after `make run`: headless Chromium against the built binary serving
examples/frontend, with the stand-in database service and the demo user."""
import os

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser import browser  # noqa: F401
from harness import Server
from jwt_key_fixture import key  # noqa: F401
from standin_fixture import DEMO_USER, server_args, standin  # noqa: F401
from standin import DEMO_PASSWORD

SOURCE_DIR = os.environ.get("SORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
FRONTEND = os.path.join(SOURCE_DIR, "examples", "frontend")


def wait_for(driver, condition, timeout=15):
    return WebDriverWait(driver, timeout).until(lambda d: condition())


def test_log_in_run_a_query_see_the_rows_log_out(browser, standin, key):  # noqa: F811
    env = {"VELMAR_WEB_SERVERS-LIST-DEFAULT-PASSWORD": DEMO_PASSWORD}
    with Server(args=[*server_args(standin), "--jwt-key-file", key[1], "--frontend", FRONTEND], env=env) as server:
        browser.delete_all_cookies()
        browser.get(server.url + "/")
        who = browser.find_element(By.ID, "who")
        wait_for(browser, lambda: who.text == "Not logged in.")

        form = browser.find_element(By.ID, "login-form")
        assert form.find_element(By.NAME, "username").get_attribute("value") == DEMO_USER
        assert form.find_element(By.NAME, "dbName").get_attribute("value") == "velmar"
        password = form.find_element(By.NAME, "password")
        password.clear()
        password.send_keys(DEMO_PASSWORD)
        form.find_element(By.TAG_NAME, "button").click()
        wait_for(browser, lambda: who.text == f"Logged in as {DEMO_USER} on velmar.")

        # The auth cookie is HttpOnly: the page's script never sees it, nor a real session identifier.
        assert "zum" not in browser.execute_script("return document.cookie")
        sessions = list(standin.sessions())
        assert sessions and not any(s in browser.page_source for s in sessions)

        query = browser.find_element(By.NAME, "query")
        query.clear()
        query.send_keys("SELECT city, population FROM demo")
        browser.find_element(By.CSS_SELECTOR, "#query-form button[type=submit]").click()
        wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#result td"))
        headers = [th.text for th in browser.find_elements(By.CSS_SELECTOR, "#result th")]
        rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                for tr in browser.find_elements(By.CSS_SELECTOR, "#result tbody tr")]
        assert headers == ["city", "population", "area_km2", "coastal"]
        assert rows[0] == ["Lisbon", "545796", "100.05", "1"]
        assert rows[3][1] == "NULL"
        [call] = standin.calls("sql_execute")
        assert call["args"]["session"] in sessions and call["args"]["query"] == "SELECT city, population FROM demo"

        standin.script("sql_execute", times=1, error="Table demo2 does not exist.")
        query.clear()
        query.send_keys("SELECT * FROM demo2")
        browser.find_element(By.CSS_SELECTOR, "#query-form button[type=submit]").click()
        message = browser.find_element(By.ID, "message")
        wait_for(browser, lambda: message.text == "Table demo2 does not exist.")

        browser.find_element(By.ID, "logout").click()
        wait_for(browser, lambda: who.text == "Not logged in.")
        assert standin.sessions() == {}
