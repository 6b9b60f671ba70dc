#!/usr/bin/env python3
"""Drives the installed launcher over the accessibility bus, as a screen-reader user would.

first_start.py new HOME      first start: a new site folder with three passwords, up to the log-in wizard
first_start.py again HOME    second start: the program starts at once in the remembered folder
first_start.py wanting HOME  the remembered folder lacks files: the launcher says which
first_start.py shots HOME OUT  screenshots of the first-start window and of that message into OUT
Exits 0 when the step went as it should; prints what it saw otherwise.
"""
import os
import subprocess
import sys
import time

import pyatspi

DEADLINE = 60  # seconds for any one thing to appear on a loaded machine


def applications():
    desktop = pyatspi.Registry.getDesktop(0)
    return [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]


def descendants(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


def wait_for(what, find):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        try:
            found = find()
        except Exception:  # the tree changes while it is walked
            found = None
        if found is not None:
            return found
        time.sleep(0.25)
    sys.exit(f"never appeared: {what}; applications: {[a.name for a in applications()]}")


def node_named(app_name, name, roles=None):
    for app in applications():
        if app is None or app.name != app_name:
            continue
        for node in descendants(app):
            if node.name == name and (roles is None or node.getRoleName() in roles):
                return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    sys.exit(f"{node.name} cannot be pressed")


def type_into(node, text):
    node.queryEditableText().setTextContents(text)


def registry_answers():
    # The desktop is the registry's own object: counting its applications is answered only
    # once the registry runs (asking starts it). A program started before that may never
    # announce itself to it.
    pyatspi.Registry.getDesktop(0).childCount
    return True


def start_launcher():
    wait_for("the accessibility registry", registry_answers)
    return subprocess.Popen(["zvenira-start"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def program_reached_log_in():
    # The program's log-in wizard (title "FCon") is the first thing it shows.
    wait_for("the program's log-in wizard", lambda: node_named("zvenira", "FCon", {"frame", "dialog", "window"}))


def end_program(launcher):
    # The launcher became the program (it replaces itself): ending it by its id ends the program.
    launcher.terminate()


def new_site(home):
    launcher = start_launcher()
    start = wait_for("the launcher's Начать button", lambda: node_named("zvenira-start", "Начать", {"push button"}))
    passwords = {
        "Пароль входа": "вход", "Пароль входа ещё раз": "вход",
        "Пароль регистрации": "регистрация", "Пароль регистрации ещё раз": "регистрация",
        "Пароль администрирования": "админ", "Пароль администрирования ещё раз": "админ",
    }
    for name, text in passwords.items():
        type_into(wait_for(name, lambda n=name: node_named("zvenira-start", n, {"password text"})), text)
    press(start)
    program_reached_log_in()
    folder = os.path.join(home, ".local/share/zvenira")
    for name in ["Pas.pwf", "PasE.pwf", "PasRN.pwf", "PasAdm.pwf", "Pictures/BackGround01.bmp"]:
        if not os.path.exists(os.path.join(folder, name)):
            sys.exit(f"the new site folder lacks {name}")
    end_program(launcher)
    launcher.wait(timeout=DEADLINE)


def again(home):
    launcher = start_launcher()
    program_reached_log_in()
    if node_named("zvenira-start", "Начать") is not None:
        sys.exit("the launcher asked again although it remembers the folder")
    end_program(launcher)
    launcher.wait(timeout=DEADLINE)


def remember_wanting_folder(home):
    empty = os.path.join(home, "empty-site")
    os.makedirs(empty, exist_ok=True)
    config = os.path.join(home, ".config/zvenira")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "zvenira-start.ini"), "w") as settings:
        settings.write(f"[General]\nfolder={empty}\n")


def what_is_missing():
    for app in applications():
        if app is not None and app.name == "zvenira-start":
            for node in descendants(app):
                if "нет того, что нужно Звенире" in (node.name or "") and "PasE.pwf" in node.name:
                    return node
    return None


def wanting(home):
    remember_wanting_folder(home)
    launcher = start_launcher()
    wait_for("the message that names what the folder lacks", what_is_missing)
    launcher.kill()


def shots(home, out):
    """Screenshots for looking at: the first-start window and the message about a wanting folder."""
    def shot(name):
        time.sleep(1)  # let the window system draw
        path = os.path.join(out, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True)
        subprocess.run(["convert", path, "-trim", "+repage", path], check=True)  # the window alone

    launcher = start_launcher()
    wait_for("the launcher's Начать button", lambda: node_named("zvenira-start", "Начать", {"push button"}))
    for name in ["Пароль входа", "Пароль входа ещё раз", "Пароль регистрации"]:
        type_into(wait_for(name, lambda n=name: node_named("zvenira-start", n, {"password text"})), "секрет")
    shot("launcher-first-start")
    launcher.kill()
    launcher.wait(timeout=DEADLINE)
    remember_wanting_folder(home)
    launcher = start_launcher()
    wait_for("the message that names what the folder lacks", what_is_missing)
    shot("launcher-missing-files")
    launcher.kill()


def main():
    step, home = sys.argv[1], sys.argv[2]
    if step == "shots":
        return shots(home, sys.argv[3])
    {"new": new_site, "again": again, "wanting": wanting}[step](home)


if __name__ == "__main__":
    main()
