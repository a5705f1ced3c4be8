"""The demo store's menu, shared by the rush, the order display's pictures and
the system test's checks."""

# POS code, text on the order display, price, picture name, picture colour.
MENU = [
    ("BURGER", "Cheeseburger", 2.99, "burger", (150, 75, 20)),
    ("FRIES", "Fries", 1.35, "fries", (230, 190, 30)),
    ("COLA", "Cola", 1.19, "cola", (170, 20, 30)),
    ("SHAKE", "Vanilla Shake", 2.49, "shake", (240, 200, 210)),
    ("NUGGETS", "Nuggets", 3.29, "nuggets", (200, 140, 50)),
    ("SALAD", "Garden Salad", 3.99, "salad", (40, 140, 50)),
    ("COFFEE", "Coffee", 0.99, "coffee", (90, 55, 35)),
]
# Modifiers; "" is an item without one.
MODS = ["NO ONION", "EXTRA CHEESE", "NO ICE", ""]
# Backgrounds of the order display's landscape screens, and the picture of
# a line that has none of its own.
BACKGROUNDS = {
    "order_landscape.jpg": (225, 232, 240),
    "total_landscape.jpg": (250, 240, 200),
    "cancel_landscape.jpg": (200, 70, 70),
}
GREAT_CHOICE = (60, 120, 200)
# Head office's menu for the demo store: the name it gives each POS code on
# the order display (its pictures are the items' with a white disc), and its
# one promotion: title, and the colours of its field and disc.
HEAD_OFFICE_NAMES = {
    "BURGER": "Classic Cheeseburger",
    "FRIES": "Golden Fries",
    "COLA": "Ice Cold Cola",
    "SHAKE": "Vanilla Dream Shake",
    "NUGGETS": "Chicken Nuggets",
    "SALAD": "Garden Fresh Salad",
    "COFFEE": "Fresh Brewed Coffee",
}
HEAD_OFFICE_DISC = (255, 255, 255)
PROMOTION = ("Summer shake days", (250, 200, 40), (200, 30, 120))
