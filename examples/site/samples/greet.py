def greet(name):
    """Returns a greeting for name."""
    return "Hello, " + name + "!"


if __name__ == "__main__":
    for who in ("world", "Vorlane"):
        print(greet(who))
