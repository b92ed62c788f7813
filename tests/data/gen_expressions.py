#!/usr/bin/env python3
"""Random script expressions with their values, for the evaluator's tests.

Prints one case per line: the expression, a tab, the expected value ("" for an
error such as a division by zero). The value is computed from the expression
tree with the language's own rules, independently of the C++ evaluator:
32-bit wrapping arithmetic with division truncating toward zero, number
literals saturating at 2147483647, texts read as numbers like strtoul, '+'
joining texts unless both sides are numeric texts, '==' and '!=' comparing
texts when either side is a text.

usage: gen_expressions.py COUNT SEED
"""
import random
import sys

INT_MAX = 2**31 - 1


def wrap(x):
    return ((x + 2**31) % 2**32) - 2**31


class Value:
    def __init__(self, number=None, text=None):
        self.number = number
        self.text = text

    @property
    def is_text(self):
        return self.text is not None


def strtoul(text, base):
    i = 0
    n = len(text)
    while i < n and text[i] in " \t\n\v\f\r":
        i += 1
    negative = False
    if i < n and text[i] in "+-":
        negative = text[i] == "-"
        i += 1
    digits = "0123456789abcdef"[:base]
    if base == 16 and text[i:i + 2].lower() == "0x" and i + 2 < n and text[i + 2].lower() in digits:
        i += 2
    value = 0
    while i < n and text[i].lower() in digits:
        value = value * base + digits.index(text[i].lower())
        i += 1
    if value > 0xFFFFFFFF:
        return 0xFFFFFFFF
    return (-value) % 2**32 if negative else value


def as_number(v):
    if not v.is_text:
        return v.number
    base = 16 if v.text[:2] in ("0x", "0X") else 10
    return wrap(strtoul(v.text, base))


def as_text(v):
    return v.text if v.is_text else str(v.number)


def numeric_text(v):
    if not v.is_text:
        return True
    t = v.text
    if t == "":
        return False
    if len(t) >= 2 and t[:2] in ("0x", "0X"):
        return all(c in "0123456789abcdefABCDEF" for c in t[2:])
    if t[0] == "-":
        t = t[1:]
    return all(c in "0123456789" for c in t)


class DivisionByZero(Exception):
    pass


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def apply(op, a, b):
    if op == "+" and not (numeric_text(a) and numeric_text(b)):
        return Value(text=as_text(a) + as_text(b))
    if op in ("==", "!=") and (a.is_text or b.is_text):
        equal = as_text(a) == as_text(b)
        return Value(number=int(equal == (op == "==")))
    x, y = as_number(a), as_number(b)
    if op in ("/", "%") and y == 0:
        raise DivisionByZero()
    result = {
        "*": lambda: x * y,
        "/": lambda: trunc_div(x, y),
        "%": lambda: x - y * trunc_div(x, y),
        "+": lambda: x + y,
        "-": lambda: x - y,
        "<": lambda: int(x < y),
        ">": lambda: int(x > y),
        "<=": lambda: int(x <= y),
        ">=": lambda: int(x >= y),
        "==": lambda: int(x == y),
        "!=": lambda: int(x != y),
        "&&": lambda: int(x != 0 and y != 0),
        "||": lambda: int(x != 0 or y != 0),
    }[op]()
    return Value(number=wrap(result))


LEVEL = {"*": 1, "/": 1, "%": 1, "+": 2, "-": 2, "<": 3, ">": 3, "<=": 3, ">=": 3,
         "==": 4, "!=": 4, "&&": 5, "||": 6}
OPS = list(LEVEL)
TEXTS = ["", "0", "7", "12", "-3", "-", "0x1f", "0X10", "0x", "abc", "12abc", " 7", "-0x10",
         "99999999999", "-4294967295", "2147483648", "it's", "a\\b", "10", "010", "ab cd"]


def number_leaf(rng):
    pick = rng.random()
    if pick < 0.5:
        magnitude = rng.randint(0, 20)
    elif pick < 0.85:
        magnitude = rng.randint(0, INT_MAX)
    elif pick < 0.95:
        magnitude = rng.randint(INT_MAX - 3, 2**33)
    else:
        magnitude = rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20])
    text = ("0x%x" % magnitude) if rng.random() < 0.15 else str(magnitude)
    value = min(magnitude, INT_MAX)
    if rng.random() < 0.3:
        return ("leaf", "-" + text, Value(number=-value))
    return ("leaf", text, Value(number=value))


def text_leaf(rng):
    t = rng.choice(TEXTS)
    quoted = "'" + t.replace("\\", "\\\\").replace("'", "\\'") + "'"
    return ("leaf", quoted, Value(text=t))


def tree(rng, depth):
    if depth == 0 or rng.random() < 0.3:
        return text_leaf(rng) if rng.random() < 0.15 else number_leaf(rng)
    op = rng.choice(OPS)
    return ("op", op, tree(rng, depth - 1), tree(rng, depth - 1))


def render(node, rng):
    if node[0] == "leaf":
        return node[1], 0
    _, op, left, right = node
    level = LEVEL[op]
    ltext, llevel = render(left, rng)
    rtext, rlevel = render(right, rng)
    if llevel > level or (llevel and rng.random() < 0.1):
        ltext = "(" + ltext + ")"
    if rlevel >= level or (rlevel and rng.random() < 0.1):
        rtext = "(" + rtext + ")"
    blank = lambda: rng.choice(["", "", " ", "  "])
    return ltext + blank() + op + blank() + rtext, level


def evaluate(node):
    if node[0] == "leaf":
        return node[2]
    _, op, left, right = node
    a = evaluate(left)
    b = evaluate(right)
    return apply(op, a, b)


def main():
    count = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]))
    out = sys.stdout
    for _ in range(count):
        node = tree(rng, rng.randint(1, 5))
        text, _ = render(node, rng)
        try:
            value = as_text(evaluate(node))
        except DivisionByZero:
            value = ""
        out.write(text + "\t" + value + "\n")


if __name__ == "__main__":
    main()
