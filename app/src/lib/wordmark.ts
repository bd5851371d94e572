export const PRODUCT_NAME = 'pavilune';

/** The pieces of a text between the occurrences of the product's name. */
export function splitAtProductName(text: string): string[] {
  return text.split(PRODUCT_NAME);
}
