# The product's core and pages under the test display against the fixture site, two of its server hosts mapped to
# loopback and one left unresolvable: sorting by ping on the servers page pings each online server with Debian's
# ping and fills the ping cells (a time for the mapped ones, a dash for the other).
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, TERMS_TEXT, SCREENSHOTS; PYTHONPATH holds
# tests/testing.
import os
import sys

import launcher_ui as ui

SITE_HOST = "korvel.example.com"
MAPPED = ("s1", "s3")  # "Север" and "Восток"; "Юг" (s2) stays unmapped, "Запад" is offline


SITE_ORDER = ["Korvel | Север", "Korvel | Юг", "Korvel | Восток", "Korvel | Запад"]
PING_ORDER = ["Korvel | Север", "Korvel | Восток", "Korvel | Юг", "Korvel | Запад"]


def server_order(pid):
    """The servers' names in the order of their rows' pick buttons."""
    names = []

    def visit(node):
        name = (node.get_name() or "").strip()
        if node.get_role() == ui.Atspi.Role.TOGGLE_BUTTON and name.startswith("Korvel | "):
            names.append(name)

    ui.walk(ui.app_of(pid), visit)
    return names


def run(root, shots):
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = [server]
    try:
        # The fixture server maps every server host to loopback; only the chosen ones stay mapped here.
        mapping = [part for part in fixture_env.get("KORVEL_TEST_CONNECT_TO", "").split(",") if part]
        games = {part.split(":")[0] for part in mapping if part.split(":")[1] == "22005"}
        wanted = {f"{label}.{SITE_HOST}" for label in MAPPED}
        ui.check(wanted < games, f"the fixture server maps every server host to loopback, not only {sorted(games)}")
        mapping = [part for part in mapping if part.split(":")[1] != "22005" or part.split(":")[0] in wanted]
        fixture_env["KORVEL_TEST_CONNECT_TO"] = ",".join(mapping)
        env = ui.environment(root, fixture_env)
        env.pop("KORVEL_TEST_PING_PROGRAM", None)
        core = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], env, root)
        started.append(core)
        pid = core.pid
        ui.open_pages(pid, "Серверы")
        ui.press(pid, "Серверы")
        ui.wait(lambda: "Север" in ui.page_text(pid) and ui.buttons(pid, "По пингу"), "the server list")
        ui.check(server_order(pid) == SITE_ORDER, f"the list starts in the site's order, not {server_order(pid)}")
        ui.press(pid, "По пингу")
        # The list is sorted again once every ping has answered: the two timed servers first, in the site's order,
        # then the unresolvable and the offline one. The cells' text is not in the accessibility tree, so the order
        # is what proves the times; the screenshot shows the cells.
        ui.wait(lambda: server_order(pid) == PING_ORDER, f"the list sorted by ping, {PING_ORDER}")
        ui.screenshot(os.path.join(shots, "servers-ping.png"))
        print("ok")
    except ui.Failure:
        ui.screenshot(os.path.join(shots, "servers-ping-failure.png"))
        print(ui.page_text(started[-1].pid), file=sys.stderr)
        raise
    finally:
        ui.stop(started[1:])
        server.terminate()
        server.wait()



if __name__ == "__main__":
    sys.exit(ui.run_test(run, "servers-ping"))
