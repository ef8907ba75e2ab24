# The install script is not written yet. Until it is, every install or repair fails with exit code 1, which the
# launcher reports with its install failure message; an installed copy runs without the script.
import sys

sys.stderr.write("Korvel Launcher: the install script is not available in this build\n")
sys.exit(1)
