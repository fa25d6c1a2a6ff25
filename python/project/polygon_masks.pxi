# AOI polygon masks of a project document: under "projectaois/aoinode", one
# "polygonmask" per call of the setter, each holding "polygon" elements with
# an "outline" and any number of "cutout" elements of flat x, y texts.

cdef list stored_polygon_masks(object root):
    """An AOIPolygon for each polygon of every mask, in document order."""
    masks = []
    if root.find("projectaois/aoinode/polygonmask/polygon") is None:
        return masks
    for element in root.xpath("//projectaois/aoinode/polygonmask/polygon"):
        polygon = AOIPolygon()
        polygon.set_subset_size(int(element.get("subsetsize")))
        polygon.set_step_size(int(element.get("stepsize")))
        polygon.set_outline(document_numbers(element.xpath("./outline/text()")[0]))
        if element.find("cutout") is not None:
            for cutout in element.xpath("./cutout"):
                polygon.add_cutout(document_numbers(cutout.xpath("./text()")[0]))
        masks.append(polygon)
    return masks


cdef object new_polygon_mask(list masks, object width, object height):
    """A detached "polygonmask" holding every mask that has an outline. Each
    mask is read and its numbers checked here, before the document changes."""
    mask_element = etree.Element("polygonmask")
    mask_element.set("zor", "polygonmask")
    mask_element.set("height", str(height))
    mask_element.set("width", str(width))
    for mask in masks:
        if mask.outline is None:
            continue
        polygon = etree.SubElement(mask_element, "polygon")
        polygon.set("stepsize", str(mask.step_size))
        polygon.set("height", "7")
        polygon.set("selected", "false")
        polygon.set("subsetsize", str(mask.subset_size))
        etree.SubElement(polygon, "outline").text = number_list_text(mask.outline, "outline")
        for cutout in mask.cutouts:
            etree.SubElement(polygon, "cutout").text = number_list_text(cutout, "cutout")
    return mask_element


cdef object aoi_node(object root, str reference_image):
    """The first "aoinode" of "projectaois", appended when there is none."""
    aois = project_aois(root)
    node = aois.find("aoinode")
    if node is None:
        node = etree.SubElement(aois, "aoinode")
        node.set("zor", "aoinode")
        node.set("img", reference_image)
    return node
