# The stand-in local server's packaged form (fernhollow-server).
