#!/usr/bin/python3
"""The report.html of the quick plan, and of a plan whose limits fail, as a
browser shows it (headless Chromium driven by selenium): every picture
decoded, every figure of results.json in the summary table with its value,
each limit's pass or fail as the JSON has it."""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def check_page(driver, results, plan, failures):
    images = driver.find_elements(By.TAG_NAME, "img")
    if len(images) != sum(1 for it in results["items"] if it["png"]):
        failures.append(f"{plan}: {len(images)} pictures on the page")
    for img in images:
        if not driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", img):
            failures.append(f"{plan}: broken picture {img.get_attribute('alt')}")
    shown = {}
    for row in driver.find_elements(By.CSS_SELECTOR, "#summary tr.figure"):
        cells = row.find_elements(By.TAG_NAME, "td")
        shown[(row.get_attribute("data-item"), row.get_attribute("data-figure"))] = (
            cells[2].text, cells[4].text)
    for it in results["items"]:
        for name, value in it["figures"].items():
            key = (it["name"], name)
            if key not in shown:
                failures.append(f"{plan}: {key} not in the summary")
            elif float(shown[key][0]) != float(f"{value:.6g}"):
                failures.append(f"{plan}: {key}: page {shown[key][0]}, JSON {value}")
        for limit in it["limits"]:
            want = "pass" if limit["pass"] else "FAIL"
            got = shown.get((it["name"], limit["figure"]), ("", ""))[1]
            if got != want:
                failures.append(f"{plan}: {it['name']} {limit['limit']}: page {got!r}, JSON {want}")
    if not shown:
        failures.append(f"{plan}: no summary rows")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--source", required=True)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="dmt31k-browser-")
    failures = []
    driver = None
    try:
        shutil.copy(os.path.join(a.source, "examples", "quick.toml"), work)
        shutil.copy(os.path.join(a.source, "tests", "e2e", "fixtures", "qualify-sweeps.toml"), work)
        opts = webdriver.ChromeOptions()
        opts.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    f"--user-data-dir={os.path.join(work, 'profile')}"):
            opts.add_argument(arg)
        seed = random.randint(2, 100000)
        # The quick plan passes; the sweeps' plan fails one limit of each item
        # (its soak reads the calibration its level sweep writes in "report").
        for plan, status, report in (("quick.toml", 0, "quick"), ("qualify-sweeps.toml", 1, "report")):
            run = subprocess.run([a.binary, f"--qualify={plan}", f"--report={report}", "--clock=virtual",
                                  f"--sim-seed={seed}"], cwd=work, capture_output=True, text=True, timeout=120)
            if run.returncode != status:
                print(f"{plan}, seed {seed}: status {run.returncode}: {run.stderr}")
                return 1
            results = json.load(open(os.path.join(work, report, "results.json")))
            verdicts = {l["pass"] for it in results["items"] for l in it["limits"]}
            if verdicts != ({True} if status == 0 else {True, False}):
                failures.append(f"{plan}: limits {verdicts}, not the page this test needs")
            if driver is None:
                driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
            driver.get("file://" + os.path.join(work, report, "report.html"))
            check_page(driver, results, plan, failures)
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
